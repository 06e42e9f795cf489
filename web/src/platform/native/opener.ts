// Hands a web, mail or phone address to the desktop's default handler.
import { invokePlugin } from "./invoke";

/** url must start with http://, https://, mailto: or tel:. */
export function openUrl(url: string): Promise<null> {
  return invokePlugin<null>("opener", "open_url", { url });
}
