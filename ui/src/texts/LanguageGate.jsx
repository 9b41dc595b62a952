// The first-run screen that asks for the interface language, with the detected one preselected.

import { LANGUAGES } from "./i18n.js";
import { useLocale } from "./LocaleContext.jsx";

export function LanguageGate() {
    const { locale, t, chooseLanguage } = useLocale();
    return (
        <main className="app">
            <section className="hero language-gate">
                <p className="eyebrow">KAVRELON</p>
                <h1>{t("chooseLanguageTitle")}</h1>
                <p className="lead">{t("chooseLanguageBody")}</p>
                <div className="language-grid">
                    {LANGUAGES.map((language) => {
                        const current = language.id === locale;
                        return (
                            <button
                                key={language.id}
                                type="button"
                                className={current ? "language-choice active" : "language-choice"}
                                onClick={() => chooseLanguage(language.id)}
                            >
                                <strong>{language.label}</strong>
                                {current && <span>{t("detectedLanguage")}</span>}
                            </button>
                        );
                    })}
                </div>
                <p className="fine">{t("languageChangeLater")}</p>
            </section>
        </main>
    );
}
