// The frame of every page: finds the window it runs in, marks it on the document
// root for the style sheet, follows the interface language and shows the view of
// the window's label.
import { useLayoutEffect, useState } from 'preact/hooks';
import { invoke, listen, readLabel } from '../bridge.js';
import { installDragRegions } from './drag.js';
import { useFitWindow } from './fit.js';
import { followLanguage, START_LANGUAGE } from './language.js';
import { routeFor } from './router.js';
import { UiLanguage } from './text_context.js';
import { textsFor } from './ui_text.js';

// The label when the shell cannot tell which window this is.
export const FALLBACK_LABEL = 'main';

function useFollowedLanguage() {
  const [lang, setLang] = useState(START_LANGUAGE);
  useLayoutEffect(() => followLanguage({ invoke, listen }, setLang), []);
  return lang;
}

export function Frame() {
  const [label] = useState(() => readLabel() ?? FALLBACK_LABEL);
  const lang = useFollowedLanguage();
  const route = routeFor(label);
  const shown = route.language === 'shown';
  const fitRef = useFitWindow();

  const root = document.documentElement;
  root.setAttribute('data-window', label);
  root.setAttribute('data-view', route.view);

  useLayoutEffect(() => installDragRegions(document), []);
  useLayoutEffect(() => {
    if (shown) root.lang = lang;
  }, [shown, lang]);

  if (!shown) return <route.Component />;
  const text = textsFor(lang);
  return (
    <UiLanguage.Provider value={{ lang, text }}>
      <route.Component lang={lang} text={text} fitRef={route.fitted ? fitRef : undefined} />
    </UiLanguage.Provider>
  );
}
