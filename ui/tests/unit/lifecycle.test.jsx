// The shared way components drop answers that arrive after they have gone, and start-up work
// that runs once under strict mode.

import { StrictMode } from "react";
import { act, render } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";

import { useLiveAnswers, useStartOnce } from "../../src/shell/lifecycle.js";

// A component that starts one call when told and records what reaches the code after the await.
function renderCaller() {
    let live;
    function Caller() {
        live = useLiveAnswers();
        return null;
    }
    const view = render(
        <StrictMode>
            <Caller />
        </StrictMode>,
    );
    const seen = [];
    const call = () => {
        let settle;
        const answer = new Promise((resolve, reject) => {
            settle = { resolve, reject };
        });
        (async () => {
            try {
                seen.push(`value ${await live(answer)}`);
            } catch (error) {
                seen.push(`error ${error}`);
            } finally {
                seen.push("finally");
            }
        })();
        return settle;
    };
    return { ...view, seen, call };
}

describe("live answers", () => {
    it.each([
        ["an answer", (settle) => settle.resolve("ok"), ["value ok", "finally"]],
        ["an error text", (settle) => settle.reject("refused"), ["error refused", "finally"]],
    ])("pass %s through while the component is mounted", async (_label, answer, expected) => {
        const { seen, call } = renderCaller();
        const settle = call();
        await act(async () => answer(settle));
        expect(seen).toEqual(expected);
    });

    it.each([
        ["an answer", (settle) => settle.resolve("late")],
        ["an error text", (settle) => settle.reject("late")],
    ])("drop %s that arrives after the component has gone", async (_label, answer) => {
        const unhandled = vi.fn();
        process.on("unhandledRejection", unhandled);
        try {
            const { seen, call, unmount } = renderCaller();
            const settle = call();
            unmount();
            await act(async () => answer(settle));
            expect(seen).toEqual([]);
            expect(unhandled).not.toHaveBeenCalled();
        } finally {
            process.off("unhandledRejection", unhandled);
        }
    });
});

describe("start once", () => {
    it("runs the start-up work once although strict mode mounts twice", () => {
        const start = vi.fn();
        function Starter() {
            useStartOnce(start);
            return null;
        }
        const { rerender } = render(
            <StrictMode>
                <Starter />
            </StrictMode>,
        );
        rerender(
            <StrictMode>
                <Starter />
            </StrictMode>,
        );
        expect(start).toHaveBeenCalledTimes(1);
    });
});
