// The language drop-down of the top bar, the forced-update screen and Settings.

import { LANGUAGES } from "./i18n.js";

export function LanguageSelect({ locale, onChange, label }) {
    return (
        <select
            className="language-select"
            aria-label={label}
            value={locale}
            onChange={(event) => onChange(event.target.value)}
        >
            {LANGUAGES.map((language) => (
                <option key={language.id} value={language.id}>
                    {language.label}
                </option>
            ))}
        </select>
    );
}
