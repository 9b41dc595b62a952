// Keeps a fault in one view from emptying the window: a view that throws while drawing is
// replaced by its error text and a Retry button that draws it again; the top bar, the sidebar and
// the other views stay usable. `ErrorBoundary` does the same for a smaller part (the canvas
// surface, one node card) inside an element of the given class.

import { Component } from "react";

import { useLocale } from "../texts/LocaleContext.jsx";
import { errorText } from "./desktopApi.js";

class Boundary extends Component {
    static defaultProps = { className: "content" };

    state = { error: null };

    static getDerivedStateFromError(error) {
        return { error };
    }

    render() {
        if (this.state.error === null) return this.props.children;
        return (
            <section className={this.props.className} role="alert">
                <p className="error">{errorText(this.state.error)}</p>
                <div>
                    <button
                        type="button"
                        className="secondary"
                        onClick={() => this.setState({ error: null })}
                    >
                        {this.props.retryLabel}
                    </button>
                </div>
            </section>
        );
    }
}

export function ViewBoundary({ children }) {
    const { t } = useLocale();
    return <Boundary retryLabel={t("retry")}>{children}</Boundary>;
}

export function ErrorBoundary({ className, retryLabel, children }) {
    return (
        <Boundary className={className} retryLabel={retryLabel}>
            {children}
        </Boundary>
    );
}
