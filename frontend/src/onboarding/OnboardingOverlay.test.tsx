import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { LanguageProvider } from "../i18n/language";
import { ONBOARDING_STORAGE_KEY, OnboardingOverlay } from "./OnboardingOverlay";

function start() {
  return render(
    <LanguageProvider>
      <OnboardingOverlay />
    </LanguageProvider>,
  );
}

const overlay = () => document.querySelector(".onboarding-overlay");
const activeDot = () => [...document.querySelectorAll(".onboarding-dot")].findIndex((d) => d.classList.contains("active"));

describe("first-run walkthrough", () => {
  it("walks the four steps with back and next, and finishing stores it for good", () => {
    const first = start();
    expect(screen.getByText("Kalvex에 오신 것을 환영합니다")).toBeTruthy();
    expect(document.querySelectorAll(".onboarding-dot")).toHaveLength(4);
    expect(activeDot()).toBe(0);
    expect(screen.queryByText("이전")).toBeNull();

    fireEvent.click(screen.getByText("다음"));
    expect(screen.getByText("측정 탭")).toBeTruthy();
    expect(activeDot()).toBe(1);
    fireEvent.click(screen.getByText("이전"));
    expect(activeDot()).toBe(0);
    fireEvent.click(screen.getByText("다음"));
    fireEvent.click(screen.getByText("다음"));
    fireEvent.click(screen.getByText("다음"));
    expect(screen.getByText("레시피 & 설정")).toBeTruthy();
    expect(screen.queryByText("다음")).toBeNull();
    expect(window.localStorage.getItem(ONBOARDING_STORAGE_KEY)).toBeNull();

    fireEvent.click(screen.getByText("시작하기 🚀"));
    expect(overlay()).toBeNull();
    expect(window.localStorage.getItem(ONBOARDING_STORAGE_KEY)).toBe("1");

    first.unmount();
    start();
    expect(overlay()).toBeNull();
  });

  it("skip finishes at once from any step", () => {
    const first = start();
    fireEvent.click(screen.getByText("다음"));
    fireEvent.click(screen.getByText("건너뛰기"));
    expect(overlay()).toBeNull();
    expect(window.localStorage.getItem(ONBOARDING_STORAGE_KEY)).toBe("1");
    first.unmount();
    start();
    expect(overlay()).toBeNull();
  });

  it("shows again while the stored mark is empty", () => {
    window.localStorage.setItem(ONBOARDING_STORAGE_KEY, "");
    start();
    expect(overlay()).not.toBeNull();
  });

  it("speaks English when English is chosen", () => {
    window.localStorage.setItem("kalvex_lang", "en");
    start();
    expect(screen.getByText("Welcome to Kalvex")).toBeTruthy();
    for (let i = 0; i < 3; i++) fireEvent.click(screen.getByText("Next"));
    expect(screen.getByText("Back")).toBeTruthy();
    expect(screen.getByText("Get Started 🚀")).toBeTruthy();
    expect(screen.getByText("Skip")).toBeTruthy();
  });

  it("keeps the keyboard focus inside the card", () => {
    start();
    const next = screen.getByText("다음");
    expect(document.activeElement).toBe(next);
    fireEvent.keyDown(next, { key: "Tab" });
    expect(document.activeElement).toBe(screen.getByText("건너뛰기"));
    fireEvent.keyDown(document.activeElement!, { key: "Tab", shiftKey: true });
    expect(document.activeElement).toBe(next);
    fireEvent.keyDown(next, { key: "Tab" });
    fireEvent.keyDown(document.activeElement!, { key: "Tab" });
    expect(document.activeElement).toBe(next);
  });
});
