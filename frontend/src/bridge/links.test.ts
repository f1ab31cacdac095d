import { afterEach, describe, expect, it } from "vitest";
import { setTransport } from "./bridge";
import { FakeTransport } from "./fake-transport";
import { installLinkOpener } from "./links";

let detach: (() => void) | null = null;

afterEach(() => {
  detach?.();
  detach = null;
  document.body.replaceChildren();
});

function setup(): FakeTransport {
  const fake = new FakeTransport().reply("plugin:shell|open", null);
  setTransport(fake);
  detach = installLinkOpener(document);
  return fake;
}

function link(href: string | null, target: string | null, inner = false): HTMLElement {
  const a = document.createElement("a");
  if (href !== null) a.setAttribute("href", href);
  if (target !== null) a.setAttribute("target", target);
  a.textContent = "link";
  document.body.append(a);
  if (!inner) return a;
  const span = document.createElement("span");
  span.textContent = "inner";
  a.append(span);
  return span;
}

function click(el: Element): boolean {
  const event = new MouseEvent("click", { bubbles: true, cancelable: true });
  el.dispatchEvent(event);
  return event.defaultPrevented;
}

describe("link opener", () => {
  it.each([
    ["https://example.com/download", false],
    ["http://example.com", false],
    ["mailto:lab@example.com", false],
    ["tel:+82-2-000-0000", false],
    ["https://example.com/contact", true],
  ])("hands %s with target _blank to the system (from a child: %s)", async (href, fromChild) => {
    const fake = setup();
    expect(click(link(href, "_blank", fromChild))).toBe(true);
    await Promise.resolve();
    expect(fake.callsOf("plugin:shell|open")).toEqual([{ path: href }]);
  });

  it.each([
    ["https://example.com", null],
    ["https://example.com", "_self"],
    ["ftp://example.com/file", "_blank"],
    ["javascript:alert(1)", "_blank"],
    ["file:///etc/passwd", "_blank"],
    ["/assets/index.js", "_blank"],
    ["HTTPS-like.html", "_blank"],
    ["", "_blank"],
    [null, "_blank"],
  ])("leaves %s (target %s) to the web view", async (href, target) => {
    const fake = setup();
    expect(click(link(href, target))).toBe(false);
    await Promise.resolve();
    expect(fake.callsOf("plugin:shell|open")).toEqual([]);
  });

  it("stops at the first link even when an outer one would match", async () => {
    const fake = setup();
    const outer = link("https://example.com", "_blank");
    const inner = document.createElement("a");
    inner.setAttribute("href", "https://other.example.com");
    inner.textContent = "inner";
    outer.append(inner);
    expect(click(inner)).toBe(false);
    expect(click(document.body)).toBe(false);
    await Promise.resolve();
    expect(fake.callsOf("plugin:shell|open")).toEqual([]);
  });

  it("survives a refused open without an unhandled rejection", async () => {
    const fake = setup();
    fake.on("plugin:shell|open", () => {
      throw "shell.open not allowed";
    });
    expect(click(link("https://example.com", "_blank"))).toBe(true);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(fake.callsOf("plugin:shell|open")).toHaveLength(1);
  });

  it("waits for DOMContentLoaded when the document is still loading", () => {
    const doc = document.implementation.createHTMLDocument("loading");
    Object.defineProperty(doc, "readyState", { value: "loading" });
    const fake = new FakeTransport();
    setTransport(fake);
    detach = installLinkOpener(doc);
    const a = doc.createElement("a");
    a.setAttribute("href", "https://example.com");
    a.setAttribute("target", "_blank");
    doc.body.append(a);
    expect(click(a)).toBe(false);
    doc.dispatchEvent(new Event("DOMContentLoaded"));
    expect(click(a)).toBe(true);
  });
});
