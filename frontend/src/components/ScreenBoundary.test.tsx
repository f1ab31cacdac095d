import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AppShell } from "../AppShell";
import { setTransport } from "../bridge/bridge";
import { FakeTransport } from "../bridge/fake-transport";

// The history screen stands in for any screen that throws while rendering.
const failure = vi.hoisted(() => ({ throwing: true }));
vi.mock("../screens/history/HistoryPage", () => ({
  HistoryPage: () => {
    if (failure.throwing) throw new Error("result_json is not an object");
    return <section className="history-ok">history works</section>;
  },
}));

let quiet: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  failure.throwing = true;
  // React and the boundary report the error on the console; the test reads the page instead.
  quiet = vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => quiet.mockRestore());

const tab = (label: string) => screen.getByText(label).closest("button")!;

describe("ScreenBoundary", () => {
  it("shows the failing screen's error as text, keeps the tab bar working and can build the screen afresh", async () => {
    setTransport(new FakeTransport().reply("get_all_settings", {}));
    window.localStorage.setItem("kalvex_onboarding_done", "1");
    render(<AppShell />);
    await act(async () => fireEvent.click(tab("이력")));

    const panel = screen.getByRole("alert");
    expect(panel.textContent).toContain("result_json is not an object");
    expect(document.querySelector(".tab-nav")).not.toBeNull();

    // Another tab shows its own screen; coming back builds the failing one anew.
    await act(async () => fireEvent.click(tab("레시피")));
    expect(document.querySelector(".tab-content")!.getAttribute("data-screen")).toBe("recipe");
    expect(screen.queryByRole("alert")).toBeNull();

    await act(async () => fireEvent.click(tab("이력")));
    expect(screen.getByRole("alert")).toBeTruthy();
    failure.throwing = false;
    await act(async () => fireEvent.click(screen.getByText("다시 열기")));
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.getByText("history works")).toBeTruthy();
  });
});
