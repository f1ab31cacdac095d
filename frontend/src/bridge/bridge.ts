// The page's only road into the back end. The window injects `__KALVEX_IPC__` before the page's
// script runs; tests put a fake of the same shape in its place with setTransport().

export type JsonArgs = Record<string, unknown>;

/** What the window's injected script offers. */
export interface IpcTransport {
  /** Resolves with the reply value; rejects with the error text. */
  invoke(cmd: string, args: JsonArgs): Promise<unknown>;
  /** Keeps a page callback under a numeric id that the back end can call. */
  transformCallback(fn: (message: unknown) => void, once: boolean): number;
  /** Forgets a kept callback. */
  unregisterCallback?(id: number): void;
}

/** What a listener receives for every emission of its event. */
export interface EventMessage<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export type Unsubscribe = () => Promise<void>;

declare global {
  interface Window {
    __KALVEX_IPC__?: IpcTransport;
  }
}

let override: IpcTransport | null = null;

/** Replaces the window's transport (null goes back to it). For tests and tools only. */
export function setTransport(transport: IpcTransport | null): void {
  override = transport;
}

function transport(): IpcTransport {
  const t = override ?? window.__KALVEX_IPC__;
  if (!t) throw new Error("IPC bridge unavailable: the page is not running inside the Kalvex window");
  return t;
}

// Every rejection reaches the caller as the error text itself, as the back end worded it.
function errorText(err: unknown): string {
  if (typeof err === "string") return err;
  if (err instanceof Error) return err.message;
  try {
    return JSON.stringify(err) ?? String(err);
  } catch {
    return String(err);
  }
}

/**
 * Calls one of the back end's commands with a JSON object of named arguments. Resolves with the
 * reply (null for commands that reply nothing); rejects with the error text.
 */
export async function invokeCommand<T = unknown>(name: string, args: JsonArgs = {}): Promise<T> {
  try {
    return (await transport().invoke(name, args)) as T;
  } catch (err) {
    throw errorText(err);
  }
}

// Page-side handlers by subscription: dropping one here stops deliveries at once, even before
// the back end has confirmed the unlisten (emissions already on their way are then ignored).
interface HandlerSlot {
  active: boolean;
  callbackId: number;
}

const liveHandlers = new Map<string, HandlerSlot>();
const handlerKey = (name: string, id: number) => `${id}\u0000${name}`;

/**
 * Subscribes to a back-end event by name. The handler receives `{event, id, payload}` for every
 * emission. Resolves to the function that ends the subscription; rejects (with no subscription
 * left behind) when the shell refuses it.
 */
export async function listenEvent<T = unknown>(
  name: string,
  handler: (message: EventMessage<T>) => void,
): Promise<Unsubscribe> {
  const t = transport();
  const slot: HandlerSlot = { active: true, callbackId: 0 };
  slot.callbackId = t.transformCallback((message) => {
    if (slot.active) handler(message as EventMessage<T>);
  }, false);
  let eventId: number;
  try {
    eventId = (await t.invoke("plugin:event|listen", {
      event: name,
      target: { kind: "Any" },
      handler: slot.callbackId,
    })) as number;
  } catch (err) {
    dropHandler(t, slot);
    throw errorText(err);
  }
  liveHandlers.set(handlerKey(name, eventId), slot);
  return () => unlistenEvent(name, eventId);
}

function dropHandler(t: IpcTransport, slot: HandlerSlot): void {
  slot.active = false;
  t.unregisterCallback?.(slot.callbackId);
}

/** Drops the page-side handler of a subscription, then tells the shell to end it. */
export async function unlistenEvent(name: string, id: number): Promise<void> {
  const key = handlerKey(name, id);
  const slot = liveHandlers.get(key);
  try {
    const t = transport();
    if (slot) {
      liveHandlers.delete(key);
      dropHandler(t, slot);
    }
    await t.invoke("plugin:event|unlisten", { event: name, eventId: id });
  } catch (err) {
    throw errorText(err);
  }
}
