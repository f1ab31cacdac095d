// Links that leave the page (the maker's web pages, mail and telephone addresses) open in the
// system's own handler; the window itself never navigates away from the page.

import { invokeCommand } from "./bridge";

const EXTERNAL_SCHEMES = ["http://", "https://", "mailto:", "tel:"];

/** The address a click should hand to the system, or null to leave the click to the web view. */
export function externalLinkTarget(clicked: EventTarget | null): string | null {
  let node: Node | null = clicked instanceof Node ? clicked : null;
  while (node && !(node instanceof Element && node.localName === "a")) node = node.parentNode;
  if (!node) return null;
  const anchor = node as Element;
  // The written address, not the resolved one: a relative link resolves against the page's own
  // origin and must never be mistaken for an outside address.
  const address = anchor.getAttribute("href") ?? "";
  if (address === "") return null;
  if (!EXTERNAL_SCHEMES.some((scheme) => address.startsWith(scheme))) return null;
  if (anchor.getAttribute("target") !== "_blank") return null;
  return address;
}

function onClick(event: MouseEvent): void {
  const address = externalLinkTarget(event.target);
  if (address === null) return;
  event.preventDefault();
  invokeCommand("plugin:shell|open", { path: address }).catch((err: unknown) => {
    console.error("opening link failed:", err);
  });
}

/**
 * Attaches the click handler to the document's body once the document is interactive.
 * Returns the function that detaches it.
 */
export function installLinkOpener(doc: Document = document): () => void {
  let body: HTMLElement | null = null;
  const attach = () => {
    body = doc.body;
    body.addEventListener("click", onClick);
  };
  if (doc.readyState === "interactive" || doc.readyState === "complete") {
    attach();
  } else {
    doc.addEventListener("DOMContentLoaded", attach, { once: true });
  }
  return () => {
    doc.removeEventListener("DOMContentLoaded", attach);
    body?.removeEventListener("click", onClick);
  };
}
