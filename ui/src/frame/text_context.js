// The current interface language and its texts for components nested inside a
// view (the router also hands both to the view itself as props `lang`, `text`).
import { createContext } from 'preact';
import { useContext } from 'preact/hooks';
import { START_LANGUAGE } from './language.js';
import { textsFor } from './ui_text.js';

export const UiLanguage = createContext({ lang: START_LANGUAGE, text: textsFor(START_LANGUAGE) });

export function useUiText() {
  return useContext(UiLanguage);
}
