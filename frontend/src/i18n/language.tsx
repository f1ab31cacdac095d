import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from "react";
import { Translations, type Lang, type TextTable } from "./translations";
import { readStored, writeStored } from "../lib/storage";

export const LANG_STORAGE_KEY = "kalvex_lang";

export interface LanguageContextValue {
  lang: Lang;
  setLang: (lang: Lang) => void;
  t: TextTable;
}

// Only "en" and "ko" have tables; anything else stored (hand-edited, or from another version)
// would leave the page without texts, so it counts as Korean.
export function storedLanguage(): Lang {
  return readStored(LANG_STORAGE_KEY) === "en" ? "en" : "ko";
}

export const LanguageContext = createContext<LanguageContextValue | null>(null);

export function LanguageProvider({ children }: { children: ReactNode }) {
  const [lang, setLangState] = useState<Lang>(storedLanguage);
  const setLang = useCallback((value: Lang) => {
    const next: Lang = value === "en" ? "en" : "ko";
    writeStored(LANG_STORAGE_KEY, next);
    setLangState(next);
  }, []);
  // The document says which language it is in: the window words its own dialogs (the page's
  // confirmations) by it.
  useEffect(() => {
    document.documentElement.lang = lang;
  }, [lang]);
  const value = useMemo(() => ({ lang, setLang, t: Translations[lang] }), [lang, setLang]);
  return <LanguageContext.Provider value={value}>{children}</LanguageContext.Provider>;
}

export function useLanguage(): LanguageContextValue {
  const value = useContext(LanguageContext);
  if (!value) throw new Error("useLanguage() needs an enclosing LanguageProvider");
  return value;
}
