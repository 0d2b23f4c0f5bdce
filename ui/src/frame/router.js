// The router: the window label picks the view. `language` is 'shown' for views
// that show texts (they get the language and its texts, and the document's
// language follows it) and 'followed' for those that show none; `fitted` views
// size their window to their content.
import { Badge } from '../views/badge.jsx';
import { Consent } from '../views/consent.jsx';
import { Improve } from '../views/improve.jsx';
import { Layer } from '../views/layer.jsx';
import { Notice } from '../views/notice.jsx';
import { Pairing } from '../views/pairing.jsx';
import { Phones } from '../views/phones.jsx';
import { Timings } from '../views/timings.jsx';
import { ControllerHost } from './controller_host.jsx';
import { BubbleWindow, CardWindow } from './dictation_window.jsx';

const route = (view, Component, language, fitted) => Object.freeze({ view, Component, language, fitted });

export const PAIRING_ROUTE = route('pairing', Pairing, 'shown', false);

export const ROUTES = Object.freeze({
  controller: route('controller', ControllerHost, 'followed', false),
  bubble: route('bubble', BubbleWindow, 'shown', true),
  card: route('card', CardWindow, 'shown', true),
  consent: route('consent', Consent, 'shown', false),
  improve: route('improve', Improve, 'shown', true),
  phones: route('phones', Phones, 'shown', false),
  'away-badge': route('badge', Badge, 'shown', false),
  'away-notice': route('notice', Notice, 'shown', false),
  layer: route('layer', Layer, 'followed', false),
  timings: route('timings', Timings, 'shown', false),
  main: PAIRING_ROUTE,
});

// `main` and every label the router does not know show the pairing view.
export function routeFor(label) {
  return Object.hasOwn(ROUTES, label) ? ROUTES[label] : PAIRING_ROUTE;
}
