// Small rules the pages share: paths that carry the language, the URL
// length limit, what a monitor's host name tells, accessible element ids.

import i18n from "i18next";

// The service's monitor domain, and the host label of its old studio domain.
export const MONITOR_DOMAIN = "morvanecloud.ozm.com";
export const OLD_STUDIO_LABEL = "studio";
export const DOCUMENTATION_URL = "https://docs.morvanecloud.ozm.com/monitor/user-guide/";

export const MAX_URL_LENGTH = 65220; // refused from this length on

export function homePath(): string {
  return "/?lng=" + i18n.language;
}

export function wizardPath(): string {
  return "/create-profile?lng=" + i18n.language;
}

export function queryIs(name: string, value: string, search: string = window.location.search): boolean {
  return new URLSearchParams(search).get(name) === value;
}

export function urlLengthOk(url: string): boolean {
  return url.length < MAX_URL_LENGTH;
}

export interface MonitorHostInfo {
  name: string;
  region: string;
  stage: string;
}

export function monitorHostInfo(url: URL): MonitorHostInfo {
  if (url.hostname === "localhost") return { name: "localhost", region: "us-west-2", stage: "gamma" };
  const labels = url.hostname.split(".");
  if (labels[1] === OLD_STUDIO_LABEL) return { name: labels[0], region: labels[2] ?? "", stage: "prod" };
  return { name: labels[0], region: labels[1] ?? "", stage: labels[2] ?? "" };
}

let idCounter = 0;

export function nextElementId(prefix = "YVB"): string {
  const value = idCounter;
  idCounter = idCounter >= Number.MAX_SAFE_INTEGER ? 0 : idCounter + 1;
  return prefix + "-" + value;
}

// For tests of the wrap-around.
export function setElementIdCounter(value: number): void {
  idCounter = value;
}
