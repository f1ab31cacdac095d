// An in-page stand-in for the window's injected IPC script, for the page's tests: commands are
// answered by handlers the test registers, events are emitted by the test, and every call is
// recorded. It keeps the real script's contract: one answer per call, a rejection carrying the
// error text, "Command <name> not found" for a command nobody answers, and the
// "plugin:event|listen" / "plugin:event|unlisten" pair with numeric subscription ids.

import type { IpcTransport, JsonArgs } from "./bridge";

export type CommandHandler = (args: JsonArgs) => unknown;

/** Calls of one command held until the test answers them, in whatever order it likes. */
export interface DeferredCalls {
  /** How many calls of the command have arrived so far. */
  readonly count: number;
  /** The arguments of the i-th call. */
  args(i: number): JsonArgs;
  resolve(i: number, value: unknown): void;
  reject(i: number, text: string): void;
}

export interface RecordedCall {
  cmd: string;
  args: JsonArgs;
}

interface Subscription {
  event: string;
  handler: number;
}

export class FakeTransport implements IpcTransport {
  readonly calls: RecordedCall[] = [];
  private readonly handlers = new Map<string, CommandHandler>();
  private readonly callbacks = new Map<number, { fn: (message: unknown) => void; once: boolean }>();
  private readonly subscriptions = new Map<number, Subscription>();
  private nextCallbackId = 1;
  private nextEventId = 1;
  private nextEmissionId = 1;
  /** When set, "plugin:event|listen" is refused with this text. */
  refuseListen: string | null = null;

  /**
   * Answers a command: the handler's return value (or the value of the promise it returns)
   * resolves the call; a thrown value or a rejected promise rejects it.
   */
  on(cmd: string, handler: CommandHandler): this {
    this.handlers.set(cmd, handler);
    return this;
  }

  /** Answers a command with a fixed reply. */
  reply(cmd: string, value: unknown): this {
    return this.on(cmd, () => value);
  }

  /** Refuses a command with a fixed error text. */
  refuse(cmd: string, text: string): this {
    return this.on(cmd, () => {
      throw text;
    });
  }

  /**
   * Holds every call of the command until the test answers it through the returned handle, so a
   * test can let an earlier request answer after a later one.
   */
  defer(cmd: string): DeferredCalls {
    const held: { args: JsonArgs; resolve: (v: unknown) => void; reject: (e: unknown) => void }[] = [];
    this.on(cmd, (args) => new Promise((resolve, reject) => held.push({ args, resolve, reject })));
    const at = (i: number) => {
      const call = held[i];
      if (!call) throw new Error(`${cmd}: no call #${i} (${held.length} arrived)`);
      return call;
    };
    return {
      get count() {
        return held.length;
      },
      args: (i) => at(i).args,
      resolve: (i, value) => at(i).resolve(value),
      reject: (i, text) => at(i).reject(text),
    };
  }

  callsOf(cmd: string): JsonArgs[] {
    return this.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  }

  transformCallback(fn: (message: unknown) => void, once: boolean): number {
    const id = this.nextCallbackId++;
    this.callbacks.set(id, { fn, once });
    return id;
  }

  unregisterCallback(id: number): void {
    this.callbacks.delete(id);
  }

  /** How many callbacks the page keeps registered. */
  keptCallbacks(): number {
    return this.callbacks.size;
  }

  async invoke(cmd: string, args: JsonArgs): Promise<unknown> {
    this.calls.push({ cmd, args });
    // Answers always come later than the call, as they do from the real window.
    await Promise.resolve();
    if (cmd === "plugin:event|listen") {
      if (this.refuseListen !== null) throw this.refuseListen;
      const id = this.nextEventId++;
      this.subscriptions.set(id, { event: String(args.event), handler: Number(args.handler) });
      return id;
    }
    if (cmd === "plugin:event|unlisten") {
      this.subscriptions.delete(Number(args.eventId));
      return null;
    }
    const handler = this.handlers.get(cmd);
    if (!handler) throw `Command ${cmd} not found`;
    return await handler(args);
  }

  /** Names of the events that currently have a subscription, one entry per subscription. */
  listening(): string[] {
    return [...this.subscriptions.values()].map((s) => s.event);
  }

  /** Delivers one emission to every subscriber of the event, as the window does. */
  emit(event: string, payload: unknown): void {
    const id = this.nextEmissionId++;
    for (const sub of [...this.subscriptions.values()]) {
      if (sub.event !== event) continue;
      const cb = this.callbacks.get(sub.handler);
      if (!cb) continue;
      if (cb.once) this.callbacks.delete(sub.handler);
      cb.fn({ event, id, payload });
    }
  }

  /** Calls a kept callback directly, as a late delivery from the window would. */
  callCallback(id: number, message: unknown): void {
    this.callbacks.get(id)?.fn(message);
  }
}
