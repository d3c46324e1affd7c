// Console logging: errors always, information only when local storage holds
// the key "logger" (any value), so a user can switch it on from the devtools.
//
//   logger.info("HomePage", "load", "options", options);
//   logger.error("BackendClient", "getQVLTConfig", "Failed to call ...");

function infoEnabled(): boolean {
  try {
    return window.localStorage.getItem("logger") !== null;
  } catch {
    return false;
  }
}

export const logger = {
  info(tag: string, method: string, message: string, ...extra: unknown[]): void {
    if (!infoEnabled()) return;
    console.info(`[Info] ${tag}.${method}: ${message}`, ...extra);
  },
  error(tag: string, method: string, message: string, ...extra: unknown[]): void {
    console.error(`[Error] ${tag}.${method}: ${message}`, ...extra);
  },
};

// Error values from the bridge are JSON strings; Error objects and the rest
// are shown by their message or JSON form.
export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  try {
    return JSON.stringify(error);
  } catch {
    return String(error);
  }
}
