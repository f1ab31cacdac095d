import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useTimedMessage } from "./timed-message";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

type Step = ["show", string, number?] | ["wait", number] | ["clear"] | ["clearAfter", number];

describe("useTimedMessage", () => {
  it.each<[string, Step[], (string | null)[]]>([
    ["clears itself after its time", [["show", "saved", 2000], ["wait", 1999], ["wait", 1]], ["saved", "saved", null]],
    [
      // The first message's timer would fire at 2,000 ms and clear the second one early.
      "a second message before the first expires keeps its own time",
      [["show", "first", 2000], ["wait", 1500], ["show", "second", 2000], ["wait", 600], ["wait", 1400]],
      ["first", "first", "second", "second", null],
    ],
    ["without a time it stays", [["show", "sticky"], ["wait", 60_000]], ["sticky", "sticky"]],
    ["clear ends it and its timer", [["show", "x", 1000], ["clear"], ["show", "y"], ["wait", 1000]], ["x", null, "y", "y"]],
    [
      // Asked for with the first message, the clearing also takes the newer one, and clear() in
      // between does not call it off.
      "a clearing asked for clears whatever shows when it comes",
      [["show", "saved"], ["clearAfter", 2000], ["wait", 1000], ["clear"], ["show", "newer"], ["wait", 999], ["wait", 1]],
      ["saved", "saved", "saved", null, "newer", "newer", null],
    ],
    [
      "two clearings each come at their own time",
      [["clearAfter", 2000], ["show", "a"], ["wait", 1500], ["clearAfter", 2000], ["wait", 500], ["show", "b"], ["wait", 1499], ["wait", 1]],
      [null, "a", "a", "a", null, "b", "b", null],
    ],
    [
      "a message's own time still ends it before a later clearing",
      [["show", "x", 500], ["clearAfter", 2000], ["wait", 500], ["show", "y"], ["wait", 1500]],
      ["x", "x", null, "y", null],
    ],
  ])("%s", (_name, steps, seen) => {
    const { result } = renderHook(() => useTimedMessage<string>());
    const got: (string | null)[] = [];
    for (const step of steps) {
      act(() => {
        if (step[0] === "show") result.current.show(step[1], step[2]);
        else if (step[0] === "wait") vi.advanceTimersByTime(step[1]);
        else if (step[0] === "clear") result.current.clear();
        else result.current.clearAfter(step[1]);
      });
      got.push(result.current.message);
    }
    expect(got).toEqual(seen);
  });

  it("leaves no timer behind when the component goes", () => {
    const { result, unmount } = renderHook(() => useTimedMessage<string>());
    act(() => {
      result.current.show("bye", 3000);
      result.current.clearAfter(2000);
      result.current.clearAfter(4000);
    });
    expect(vi.getTimerCount()).toBe(3);
    unmount();
    expect(vi.getTimerCount()).toBe(0);
  });
});
