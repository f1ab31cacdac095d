import { cleanup } from "@testing-library/react";
import { afterEach } from "vitest";
import { setTransport } from "./bridge/bridge";

afterEach(() => {
  cleanup();
  setTransport(null);
  window.localStorage.clear();
  document.documentElement.removeAttribute("data-theme");
});
