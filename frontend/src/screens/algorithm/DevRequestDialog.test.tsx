import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../../bridge/bridge";
import { FakeTransport } from "../../bridge/fake-transport";
import { renderWithProviders } from "../../test-support/render";
import { AlgorithmPage } from "./AlgorithmPage";
import { buildDevRequestPayload, DEFAULT_DEV_REQUEST_FORM, hasRequiredFields, MAX_ATTACHMENT_BYTES, parseBaudRate } from "./devRequest";

const MIB = 1024 * 1024;
const CLOUD_MISSING = "클라우드 API 미설정. 설정 페이지에서 API URL과 키를 입력하세요.";

let fake: FakeTransport;
beforeEach(() => {
  fake = new FakeTransport().reply("get_all_settings", { sidecar_port: "abc" }).reply("list_parsers", []);
  setTransport(fake);
});
afterEach(() => {
  vi.useRealTimers();
});

async function openForm() {
  const view = renderWithProviders(<AlgorithmPage />);
  await act(async () => {});
  fireEvent.click($(".btn-dev-request")!);
  return view;
}

const $ = (selector: string) => document.querySelector(selector);
const field = (name: string) => $(`.dev-modal [name="${name}"]`) as HTMLInputElement;
const submitButton = () => $(".dev-submit") as HTMLButtonElement;
const resultText = () => $(".dev-result")?.textContent ?? null;
const type = (name: string, value: string) => fireEvent.change(field(name), { target: { value } });

function fillRequired(name = "김연구") {
  type("contact_name", name);
  type("contact_email", "kim@example.com");
  type("device_name", "THW-9");
}

async function attach(file: File) {
  const input = $(".dev-file-input") as HTMLInputElement;
  fireEvent.change(input, { target: { files: [file] } });
  await waitFor(() => expect($(".spinner")).toBeNull());
}

describe("the payload", () => {
  it.each<[string, number | null]>([
    ["115200", 115200],
    ["9600x", 9600],
    [" 19200", 19200],
    ["", null],
    ["fast", null],
    ["-5", -5],
  ])("baud rate text %j → %j", (text, value) => {
    expect(parseBaudRate(text)).toBe(value);
  });

  it.each([
    ["a name of one blank", { contact_name: " ", contact_email: "a", device_name: "d" }, true],
    ["no name", { contact_name: "", contact_email: "a", device_name: "d" }, false],
    ["no e-mail", { contact_name: "n", contact_email: "", device_name: "d" }, false],
    ["no device", { contact_name: "n", contact_email: "a", device_name: "" }, false],
  ])("%s: required fields %s", (_name, over, ok) => {
    expect(hasRequiredFields({ ...DEFAULT_DEV_REQUEST_FORM, ...over })).toBe(ok);
  });

  it("has the form's ten keys, and the attachment's two only with a file", () => {
    const plain = buildDevRequestPayload(DEFAULT_DEV_REQUEST_FORM, null);
    expect(Object.keys(plain)).toEqual([
      "contact_name", "contact_org", "contact_email", "contact_phone", "device_name",
      "device_vendor", "comm_type", "baud_rate", "spec_text", "request_text",
    ]);
    expect(plain).toMatchObject({ comm_type: "USB-CDC", baud_rate: 115200 });
    expect(buildDevRequestPayload(DEFAULT_DEV_REQUEST_FORM, { name: "a.bin", base64: "" })).toMatchObject({ data_b64: "", data_filename: "a.bin" });
  });
});

describe("DevRequestDialog", () => {
  it("required fields missing: the message, nothing sent", async () => {
    fake.reply("submit_dev_request", "r-1");
    await openForm();
    type("contact_name", "김연구");
    fireEvent.click(submitButton());
    expect(resultText()).toBe("이름, 이메일, 장비명은 필수입니다.");
    expect($(".dev-result.err")).not.toBeNull();
    expect(fake.callsOf("submit_dev_request")).toEqual([]);
  });

  it("sends every field as typed, with the chosen type and the baud rate read as a number", async () => {
    fake.reply("submit_dev_request", "r-1");
    await openForm();
    fillRequired(" ");
    type("contact_org", "연구소");
    type("contact_phone", "010-1234-5678");
    type("device_vendor", "Maker");
    fireEvent.change(field("comm_type"), { target: { value: "Modbus RTU" } });
    type("baud_rate", "9600x");
    type("spec_text", "STX=0xAA\nETX=0x55");
    type("request_text", "빨리");
    fireEvent.click(submitButton());
    await waitFor(() => expect(resultText()).toBe("✓ ID: r-1"));
    expect(fake.callsOf("submit_dev_request")).toEqual([
      {
        payload: {
          contact_name: " ",
          contact_org: "연구소",
          contact_email: "kim@example.com",
          contact_phone: "010-1234-5678",
          device_name: "THW-9",
          device_vendor: "Maker",
          comm_type: "Modbus RTU",
          baud_rate: 9600,
          spec_text: "STX=0xAA\nETX=0x55",
          request_text: "빨리",
        },
      },
    ]);
  });

  it.each([
    ["an empty file", new Uint8Array(0)],
    ["every byte value", Uint8Array.from({ length: 256 }, (_, i) => i)],
  ])("an attachment of %s is sent exactly, with its name; an empty baud rate as null", async (_name, bytes) => {
    fake.reply("submit_dev_request", "r-2");
    await openForm();
    fillRequired();
    type("baud_rate", "");
    await attach(new File([bytes], "sample.bin"));
    expect($(".dev-file-name")!.textContent).toBe("✓ sample.bin");
    fireEvent.click(submitButton());
    await waitFor(() => expect(resultText()).toBe("✓ ID: r-2"));
    const { payload } = fake.callsOf("submit_dev_request")[0] as { payload: Record<string, unknown> };
    expect([payload.data_b64, payload.data_filename, payload.baud_rate]).toEqual([Buffer.from(bytes).toString("base64"), "sample.bin", null]);
  });

  it.each([
    ["ko", "\"big.bin\" (21.0 MiB) 파일은 너무 커서 첨부할 수 없습니다. 최대 20 MiB까지 첨부할 수 있습니다."],
    ["en", "\"big.bin\" (21.0 MiB) is too large to attach: at most 20 MiB can be sent."],
  ])("a file over 20 MiB is refused (%s) and the earlier attachment stays", async (lang, message) => {
    window.localStorage.setItem("kalvex_lang", lang);
    fake.reply("submit_dev_request", "r-3");
    await openForm();
    fillRequired();
    await attach(new File([new Uint8Array([1, 2, 3])], "small.bin"));
    await attach(new File([new Uint8Array(21 * MIB)], "big.bin"));
    expect($(".dev-file-err")!.textContent).toBe(message);
    expect($(".dev-file-name")!.textContent).toBe("✓ small.bin");
    fireEvent.click(submitButton());
    await waitFor(() => expect($(".dev-result.ok")).not.toBeNull());
    const { payload } = fake.callsOf("submit_dev_request")[0] as { payload: Record<string, unknown> };
    expect([payload.data_b64, payload.data_filename]).toEqual(["AQID", "small.bin"]);
  });

  it("a file of exactly 20 MiB is taken", async () => {
    await openForm();
    await attach(new File([new Uint8Array(MAX_ATTACHMENT_BYTES)], "edge.bin"));
    expect($(".dev-file-err")).toBeNull();
    expect($(".dev-file-name")!.textContent).toBe("✓ edge.bin");
  });

  it("one request per success: the button stays disabled until the reset 3,000 ms later, which empties the form", async () => {
    const sent = fake.defer("submit_dev_request");
    await openForm();
    fillRequired();
    type("baud_rate", "9600");
    await attach(new File([new Uint8Array([7])], "one.bin"));
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    fireEvent.click(submitButton());
    fireEvent.click(submitButton());
    await act(async () => {});
    expect(sent.count).toBe(1);
    expect([submitButton().textContent, submitButton().disabled]).toEqual(["전송 중...", true]);
    await act(async () => sent.resolve(0, "req-42"));
    expect(resultText()).toBe("✓ ID: req-42");
    expect(submitButton().disabled).toBe(true);
    fireEvent.click(submitButton());
    await act(async () => vi.advanceTimersByTime(2999));
    expect(sent.count).toBe(1);
    expect($(".dev-modal")).not.toBeNull();
    await act(async () => vi.advanceTimersByTime(1));
    expect($(".dev-modal")).toBeNull();
    fireEvent.click($(".btn-dev-request")!);
    expect(["contact_name", "contact_email", "device_name", "comm_type", "baud_rate"].map((n) => field(n).value)).toEqual(["", "", "", "USB-CDC", "115200"]);
    expect([$(".dev-file-name")!.textContent, resultText(), submitButton().disabled]).toEqual(["바이너리 또는 CSV 데이터", null, false]);
  });

  it("a refused request shows the back end's text and keeps the form for another try", async () => {
    fake.refuse("submit_dev_request", CLOUD_MISSING);
    await openForm();
    fillRequired();
    fireEvent.click(submitButton());
    await waitFor(() => expect(resultText()).toBe(`✕ ${CLOUD_MISSING}`));
    expect([field("contact_name").value, submitButton().disabled]).toEqual(["김연구", false]);
    fake.reply("submit_dev_request", "r-9");
    fireEvent.click(submitButton());
    await waitFor(() => expect(resultText()).toBe("✓ ID: r-9"));
  });

  it.each([
    ["✕ 닫기", () => fireEvent.click(screen.getByText("✕ 닫기"))],
    ["취소", () => fireEvent.click(screen.getByText("취소"))],
    ["the overlay", () => fireEvent.click($(".source-modal-overlay")!)],
  ])("closing with %s keeps the form, the attachment and the result", async (_name, close) => {
    await openForm();
    type("contact_name", "김연구");
    type("baud_rate", "57600");
    await attach(new File(["a,b\n"], "data.csv"));
    fireEvent.click(submitButton());
    // A click inside the dialog does not close it.
    fireEvent.click($(".dev-modal-body")!);
    expect($(".dev-modal")).not.toBeNull();
    close();
    expect($(".dev-modal")).toBeNull();
    fireEvent.click($(".btn-dev-request")!);
    expect([field("contact_name").value, field("baud_rate").value, $(".dev-file-name")!.textContent, resultText()]).toEqual([
      "김연구",
      "57600",
      "✓ data.csv",
      "이름, 이메일, 장비명은 필수입니다.",
    ]);
  });

  it("the file input is emptied after each choice, so the same file can be chosen again", async () => {
    await openForm();
    const input = $(".dev-file-input") as HTMLInputElement;
    const onChange = vi.fn();
    input.addEventListener("change", onChange);
    await attach(new File(["x"], "again.bin"));
    expect(input.value).toBe("");
    expect(onChange).toHaveBeenCalledTimes(1);
  });

  it("shows the recipient and the neutral placeholders", async () => {
    await openForm();
    expect($(".dev-recipient")!.textContent).toBe("수신: parser-dev@example.com");
    expect([field("contact_name").placeholder, field("contact_email").placeholder, field("contact_email").type]).toEqual(["홍길동", "name@example.com", "email"]);
    expect([...(field("comm_type") as unknown as HTMLSelectElement).options].map((o) => o.value)).toEqual(["USB-CDC", "RS-232", "USB-HID", "TCP/IP", "Modbus RTU"]);
  });
});
