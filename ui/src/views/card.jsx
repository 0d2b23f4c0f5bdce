// Placeholder for the review card view: renders an empty panel until the view lands.
// Replace this file and keep the export; the router passes the props below.
// Props: { state: the latest UiState (reviewing), lang, text, fitRef, send(action): emits the action as "ui-event" to every window }
export function Card({ fitRef }) {
  return <div ref={fitRef} class="view-placeholder" />;
}
