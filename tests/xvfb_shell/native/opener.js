// Hands a web, mail or phone address to the desktop's default handler.
import { invokePlugin } from "./invoke.js";

/** url must start with http://, https://, mailto: or tel:. */
export function openUrl(url) {
  return invokePlugin("opener", "open_url", { url });
}
