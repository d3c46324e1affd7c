// The interface's language: detected from the "lng" query parameter, then
// local storage ("i18nextLng"), then the browser; texts come from
// "/<lng>.json" beside the page. English is the fallback.
//
//   await initI18n();                      // the page
//   await initI18n({ resources, debug: false }); // tests, no fetching

import i18n, { type Resource } from "i18next";
import LanguageDetector from "i18next-browser-languagedetector";
import HttpBackend from "i18next-http-backend";
import { initReactI18next } from "react-i18next";
import { listen, type Unlisten } from "../backend/bridge";

export const FALLBACK_LANGUAGE = "en";

export interface I18nOptions {
  resources?: Resource;
  debug?: boolean;
}

export async function initI18n(options: I18nOptions = {}): Promise<typeof i18n> {
  let instance = i18n.use(LanguageDetector).use(initReactI18next);
  if (!options.resources) instance = instance.use(HttpBackend);
  await instance.init({
    fallbackLng: FALLBACK_LANGUAGE,
    resources: options.resources,
    backend: { loadPath: "/{{lng}}.json" },
    detection: {
      order: ["querystring", "localStorage", "navigator"],
      lookupQuerystring: "lng",
      lookupLocalStorage: "i18nextLng",
      caches: ["localStorage"],
    },
    interpolation: { escapeValue: false },
    returnNull: false,
    returnEmptyString: false,
    debug: options.debug ?? true,
  });
  return i18n;
}

export function currentLanguage(): string {
  return i18n.language;
}

// The program tells every page when the user picked another language.
export function onLocaleChanged(payload: { locale?: string } | null | undefined): void {
  const locale = payload?.locale;
  if (locale && locale !== i18n.language) void i18n.changeLanguage(locale);
}

export default i18n;

// Installed once at start-up, for the life of the page.
export function listenForLocaleChanges(): Unlisten {
  return listen<{ locale?: string } | null>("locale-changed", onLocaleChanged);
}
