import "@testing-library/jest-dom/vitest";
import { cleanup, configure } from "@testing-library/react";
import { afterEach, vi } from "vitest";

// CI machines may have two cores for everything; give slow renders room.
configure({ asyncUtilTimeout: 5000 });

// jsdom lacks what the design system measures and listens to.
if (!window.matchMedia) {
  window.matchMedia = (query: string) =>
    ({
      matches: false,
      media: query,
      onchange: null,
      addEventListener: () => {},
      removeEventListener: () => {},
      addListener: () => {},
      removeListener: () => {},
      dispatchEvent: () => false,
    }) as MediaQueryList;
}
class NoResizeObserver {
  observe() {}
  unobserve() {}
  disconnect() {}
}
window.ResizeObserver ??= NoResizeObserver as unknown as typeof ResizeObserver;
Element.prototype.scrollIntoView ??= function () {};
// jsdom does not play media; each test decides what play() does.
HTMLMediaElement.prototype.play = function () {
  return Promise.reject(new Error("not supported here"));
};
HTMLMediaElement.prototype.pause = function () {};
HTMLMediaElement.prototype.load = function () {};

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});
