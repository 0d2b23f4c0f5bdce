// The pairing code drawn as an SVG image by the QR encoder: a quiet zone of one
// module, error correction M, black modules on a white square, a view box of the
// module count plus two and crisp edges. The SVG text comes from the encoder
// only; it is parsed as XML and imported as a node, never put in as markup.
import QRCode from 'qrcode';

const SVG_NS = 'http://www.w3.org/2000/svg';
const SETTINGS = Object.freeze({
  type: 'svg',
  margin: 1,
  errorCorrectionLevel: 'M',
  color: { dark: '#000000', light: '#ffffff' },
});

// Resolves with the SVG text of a code for `text`; rejects when there is no
// text or the encoder fails.
export async function qrSvg(text) {
  if (typeof text !== 'string' || text === '') throw new Error('no code to draw');
  const svg = await QRCode.toString(text, SETTINGS);
  if (!svgNode(svg)) throw new Error('the code could not be drawn');
  return svg;
}

// The SVG text as a node of this document, or null when it is not one SVG image.
export function svgNode(svg) {
  if (typeof svg !== 'string' || svg === '') return null;
  const parsed = new DOMParser().parseFromString(svg, 'image/svg+xml');
  const root = parsed.documentElement;
  if (!root || root.namespaceURI !== SVG_NS || root.localName !== 'svg') return null;
  if (parsed.getElementsByTagName('parsererror').length > 0) return null;
  const node = document.importNode(root, true);
  node.setAttribute('aria-hidden', 'true');
  node.setAttribute('focusable', 'false');
  return node;
}
