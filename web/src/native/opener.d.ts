export function openUrl(url: string): Promise<null>;
