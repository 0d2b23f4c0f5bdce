// Placeholder for the presenter overlay view: draws nothing until the view lands.
// Replace this file and keep the export; the overlay gets no props (no texts).
export function Layer() {
  return null;
}
