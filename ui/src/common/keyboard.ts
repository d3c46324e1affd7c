// Ctrl+U would show the page's source; the interface has no use for it.
export function installViewSourceBlocker(target: Document): () => void {
  const handler = (event: KeyboardEvent) => {
    if (event.ctrlKey && (event.key === "u" || event.key === "U")) {
      event.preventDefault();
      event.stopPropagation();
    }
  };
  target.addEventListener("keydown", handler, true);
  return () => target.removeEventListener("keydown", handler, true);
}
