// The parser development request: the form's record, the payload the back end forwards to the
// cloud unchanged, and the reading of an attached file.
import { encodeBase64 } from "../../lib/base64";
import type { Lang } from "../../i18n/translations";

export const COMM_TYPES = ["USB-CDC", "RS-232", "USB-HID", "TCP/IP", "Modbus RTU"] as const;

export interface DevRequestForm {
  contact_name: string;
  contact_org: string;
  contact_email: string;
  contact_phone: string;
  device_name: string;
  device_vendor: string;
  comm_type: string;
  /** As typed; read as an integer only when the request is built. */
  baud_rate: string;
  spec_text: string;
  request_text: string;
}

export const DEFAULT_DEV_REQUEST_FORM: DevRequestForm = {
  contact_name: "",
  contact_org: "",
  contact_email: "",
  contact_phone: "",
  device_name: "",
  device_vendor: "",
  comm_type: "USB-CDC",
  baud_rate: "115200",
  spec_text: "",
  request_text: "",
};

export interface DevRequestAttachment {
  name: string;
  base64: string;
}

/** What is sent: the form with the baud rate read as a number, and the attached file if any. */
export type DevRequestPayload = Omit<DevRequestForm, "baud_rate"> & {
  baud_rate: number | null;
  data_b64?: string;
  data_filename?: string;
};

/** Where parser development requests go; shown on the form's recipient line. */
export const DEV_REQUEST_RECIPIENT = "parser-dev@example.com";

/** The largest attachment the form sends: the whole file travels as one Base64 text. */
export const MAX_ATTACHMENT_BYTES = 20 * 1024 * 1024;

/** After a successful submission the confirmation stays this long before the form resets. */
export const DEV_REQUEST_RESET_MS = 3000;

/** The decimal integer at the start of the text (leading blanks skipped), or null. */
export function parseBaudRate(text: string): number | null {
  const match = /^\s*([+-]?\d+)/.exec(text);
  return match ? Number.parseInt(match[1]!, 10) : null;
}

/** Name, e-mail and device name must not be empty; blanks count as filled. */
export function hasRequiredFields(form: DevRequestForm): boolean {
  return form.contact_name !== "" && form.contact_email !== "" && form.device_name !== "";
}

export function buildDevRequestPayload(form: DevRequestForm, attachment: DevRequestAttachment | null): DevRequestPayload {
  const payload: DevRequestPayload = { ...form, baud_rate: parseBaudRate(form.baud_rate) };
  if (attachment) {
    payload.data_b64 = attachment.base64;
    payload.data_filename = attachment.name;
  }
  return payload;
}

const MIB = 1024 * 1024;

/** The refusal of a file over the limit, in the page's language. */
export function attachmentTooLargeText(lang: Lang, name: string, bytes: number): string {
  const size = (bytes / MIB).toFixed(1);
  const limit = MAX_ATTACHMENT_BYTES / MIB;
  return lang === "en"
    ? `"${name}" (${size} MiB) is too large to attach: at most ${limit} MiB can be sent.`
    : `"${name}" (${size} MiB) 파일은 너무 커서 첨부할 수 없습니다. 최대 ${limit} MiB까지 첨부할 수 있습니다.`;
}

function readBytes(file: Blob): Promise<Uint8Array> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(new Uint8Array(reader.result as ArrayBuffer));
    reader.onerror = () => reject(reader.error ?? new Error("the file could not be read"));
    reader.readAsArrayBuffer(file);
  });
}

/** The whole file as an attachment: its name without folder and all its bytes in Base64. */
export async function readAttachment(file: File): Promise<DevRequestAttachment> {
  const bytes = await readBytes(file);
  return { name: file.name, base64: await encodeBase64(bytes) };
}
