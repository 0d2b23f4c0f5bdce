// Placeholder for the live bubble view: renders an empty panel until the view lands.
// Replace this file and keep the export; the router passes the props below.
// Props: { state: the latest UiState (listening, mode not typing), lang, text, fitRef }
export function Bubble({ fitRef }) {
  return <div ref={fitRef} class="view-placeholder" />;
}
