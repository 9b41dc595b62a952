// The interface language for every component under `LocaleProvider`: the language in use, `t`
// bound to it, the first-run choice and the language selects' change, the name separator and the
// language's punctuation.
// Components read it with `useLocale` instead of being handed `t`.

import {
    createContext,
    useCallback,
    useContext,
    useLayoutEffect,
    useMemo,
    useRef,
    useState,
} from "react";

import {
    detectLocale,
    joinNames,
    joinSentences,
    labelValue,
    pageLanguage,
    readStoredLocale,
    storeLocale,
    translate,
} from "./i18n.js";
import { renderLines } from "./messages.js";

const LocaleContext = createContext(null);

export function LocaleProvider({ children }) {
    const [locale, setLocale] = useState(detectLocale);
    const [languageChosen, setLanguageChosen] = useState(() => readStoredLocale() !== null);

    // Text that is kept as finished text (a name given to a new canvas, a title handed to the
    // native side) is made in the language of the moment: actions that make it after waiting for
    // an answer use `messageText` and `messageJoin`, which read the language at their call.
    // Notices and error lines are held as messages instead (messages.js) and worded by `lines`
    // (MessageLine.jsx) when drawn.
    const localeRef = useRef(locale);
    const messageText = useCallback((key, values) => translate(localeRef.current, key, values), []);
    const messageJoin = useCallback((names) => joinNames(names, localeRef.current), []);

    // Before the page's effects run: the page language is right from the first frame, and from
    // before the start-up calls.
    useLayoutEffect(() => {
        localeRef.current = locale;
        document.documentElement.lang = pageLanguage(locale);
    }, [locale]);

    const value = useMemo(
        () => ({
            locale,
            languageChosen,
            t: (key, values) => translate(locale, key, values),
            messageText,
            messageJoin,
            joinNames: (names) => joinNames(names, locale),
            // A message held in state (see messages.js), worded in the language shown: its line
            // and the native texts kept as detail lines under it.
            lines: (held) => renderLines(held, locale),
            // A label and its value, and sentences in a row, punctuated as the language does.
            labelValue: (label, value) => labelValue(locale, label, value),
            joinSentences: (sentences) => joinSentences(locale, sentences),
            // The first-run gate's choice.
            chooseLanguage: (id) => {
                storeLocale(id);
                setLocale(id);
                setLanguageChosen(true);
            },
            // Every language select's change.
            changeLanguage: (id) => {
                storeLocale(id);
                setLocale(id);
            },
        }),
        [locale, languageChosen, messageText, messageJoin],
    );
    return <LocaleContext.Provider value={value}>{children}</LocaleContext.Provider>;
}

export function useLocale() {
    const value = useContext(LocaleContext);
    if (value === null) throw new Error("useLocale is used outside LocaleProvider");
    return value;
}
