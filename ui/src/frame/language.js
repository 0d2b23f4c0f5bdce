// The language follower of a page: starts in English, asks the desktop once for
// the interface language and follows every "language-changed" event. An event
// that arrives before the answer wins; the late answer is then dropped, and a
// failed question changes nothing.
import { LANGUAGES } from './ui_text.js';

export const START_LANGUAGE = 'en';

function languageOf(value) {
  const lang = value !== null && typeof value === 'object' ? value.lang : undefined;
  return LANGUAGES.includes(lang) ? lang : null;
}

// api: { invoke(cmd, args) -> Promise, listen(event, handler) -> Promise<unlisten> }.
// onLanguage(lang) is called for every language taken. Returns a stop function;
// after it nothing more is taken.
export function followLanguage(api, onLanguage) {
  let gone = false;
  let eventSeen = false;

  const subscription = api
    .listen('language-changed', (payload) => {
      const lang = languageOf(payload);
      if (gone || lang === null) return;
      eventSeen = true;
      onLanguage(lang);
    })
    .catch(() => () => {});

  api.invoke('get_language', {}).then(
    (answer) => {
      const lang = languageOf(answer);
      if (gone || eventSeen || lang === null) return;
      onLanguage(lang);
    },
    () => {},
  );

  return () => {
    gone = true;
    subscription.then((unlisten) => unlisten());
  };
}
