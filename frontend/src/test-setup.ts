import { afterEach } from "vitest";

// Tests of the build and of the lint run in node, without a document.
if (typeof window !== "undefined") {
  const { cleanup } = await import("@testing-library/react");
  const { setTransport } = await import("./bridge/bridge");
  afterEach(() => {
    cleanup();
    setTransport(null);
    window.localStorage.clear();
    document.documentElement.removeAttribute("data-theme");
  });
}
