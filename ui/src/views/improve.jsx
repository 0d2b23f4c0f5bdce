// Placeholder for the improvement question view: renders an empty panel until the view lands.
// Replace this file and keep the export; the router passes the props below.
// Props: { lang: "en" | "ko", text: the UiText record of lang, fitRef: ref callback for the outermost element (set only in fitted windows) }
export function Improve({ fitRef }) {
  return <div ref={fitRef} class="view-placeholder" />;
}
