import { afterEach } from "vitest";

// Tests of the build and of the lint run in node, without a document.
if (typeof window !== "undefined") {
  const { cleanup, configure } = await import("@testing-library/react");
  const { setTransport } = await import("./bridge/bridge");
  // waitFor and findBy* wait for their condition; their default second is not enough on a
  // slow, busy machine (reading a 20 MiB file, a first render of the whole shell).
  configure({ asyncUtilTimeout: 15_000 });
  afterEach(() => {
    cleanup();
    setTransport(null);
    window.localStorage.clear();
    document.documentElement.removeAttribute("data-theme");
  });
}
