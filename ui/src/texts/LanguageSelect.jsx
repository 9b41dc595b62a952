// The language drop-down of the top bar, the forced-update screen and Settings: it shows and
// changes the language of `LocaleProvider`. `label` is its accessible name, where it has one.

import { LANGUAGES } from "./i18n.js";
import { useLocale } from "./LocaleContext.jsx";

export function LanguageSelect({ label }) {
    const { locale, changeLanguage } = useLocale();
    return (
        <select
            className="language-select"
            aria-label={label}
            value={locale}
            onChange={(event) => changeLanguage(event.target.value)}
        >
            {LANGUAGES.map((language) => (
                <option key={language.id} value={language.id}>
                    {language.label}
                </option>
            ))}
        </select>
    );
}
