import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Providers } from "../src/App";
import {
  END_SLACK_S,
  LONG_VIDEO,
  LONGEST_MS,
  QUICK_FADE_MS,
  SHORT_VIDEO,
  SLOW_FADE_MS,
  StartAnimation,
} from "../src/components/StartAnimation";
import { installBridge, type FakeBridge } from "./support";

let bridge: FakeBridge;
let play: ReturnType<typeof vi.spyOn>;
// What the animation fetched, the blob: URL made of each, and those let go.
let fetched: string[];
let missing: Set<string>;
let made: Map<string, string>;
let revoked: string[];
beforeEach(() => {
  bridge = installBridge({ set_start_animation: () => null });
  vi.useFakeTimers();
  fetched = [];
  missing = new Set();
  made = new Map();
  revoked = [];
  vi.stubGlobal(
    "fetch",
    vi.fn(async (url: string) => {
      fetched.push(url);
      const ok = !missing.has(url);
      return { ok, status: ok ? 200 : 404, blob: async () => new Blob([url], { type: "video/mp4" }) };
    }),
  );
  URL.createObjectURL = vi.fn((blob: Blob) => {
    const url = `blob:morvane-app://localhost/${made.size + 1}`;
    made.set(url, fetched[fetched.length - 1]);
    void blob;
    return url;
  });
  URL.revokeObjectURL = vi.fn((url: string) => {
    revoked.push(url);
  });
});
afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  delete window.__MORVANE__;
});

async function settle() {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(0);
  });
}

async function show(playLong: boolean) {
  const onEnd = vi.fn();
  render(
    <Providers>
      <StartAnimation playLong={playLong} onEnd={onEnd} />
    </Providers>,
  );
  await settle();
  return onEnd;
}

const video = () => screen.getByTestId("start-animation-video") as HTMLVideoElement;
const blobUrl = () => video().querySelector("source")!.getAttribute("src")!;
// The asset the element plays, through its blob: URL.
const source = () => made.get(blobUrl());
const overlay = () => screen.getByTestId("start-animation");

async function canPlay() {
  await act(async () => {
    fireEvent.canPlay(video());
  });
  await settle();
}

async function elapse(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

describe("start animation", () => {
  it("plays the long video, fades out quickly after it ends, then tells the program and the page", async () => {
    play = vi.spyOn(HTMLMediaElement.prototype, "play").mockResolvedValue(undefined);
    const onEnd = await show(true);
    expect(fetched).toEqual([LONG_VIDEO]);
    expect(blobUrl()).toMatch(/^blob:/);
    expect(source()).toBe(LONG_VIDEO);
    expect(video().querySelector("source")).toHaveAttribute("type", "video/mp4");
    expect(video()).not.toHaveAttribute("data-playing");
    fireEvent.playing(video());
    expect(video()).toHaveAttribute("data-playing", "true");
    expect(screen.getByTestId("start-animation-loader")).toBeInTheDocument();
    await canPlay();
    expect(screen.queryByTestId("start-animation-loader")).not.toBeInTheDocument();
    fireEvent.ended(video());
    expect(overlay()).toHaveAttribute("data-fade", "quick");
    await elapse(QUICK_FADE_MS - 1);
    expect(onEnd).not.toHaveBeenCalled();
    await elapse(1);
    expect(onEnd).toHaveBeenCalledTimes(1);
    expect(bridge.calls("set_start_animation")).toEqual([{ input: { playStartAnimation: false } }]);
  });

  it("falls back to the short video when the long one cannot start", async () => {
    play = vi
      .spyOn(HTMLMediaElement.prototype, "play")
      .mockRejectedValueOnce(new DOMException("no decoder", "NotSupportedError"))
      .mockResolvedValue(undefined);
    const onEnd = await show(true);
    await canPlay();
    expect(source()).toBe(SHORT_VIDEO);
    expect(revoked).toEqual([...made.keys()].slice(0, 1));
    await canPlay();
    expect(play).toHaveBeenCalledTimes(2);
    fireEvent.ended(video());
    await elapse(QUICK_FADE_MS);
    expect(onEnd).toHaveBeenCalledTimes(1);
  });

  it("when neither video can start, fades out over two seconds, fully visible for the first 1.5", async () => {
    play = vi.spyOn(HTMLMediaElement.prototype, "play").mockRejectedValue(new Error("cannot play"));
    const onEnd = await show(true);
    await canPlay();
    await canPlay();
    expect(overlay()).toHaveAttribute("data-fade", "slow");
    await elapse(SLOW_FADE_MS - 1);
    expect(onEnd).not.toHaveBeenCalled();
    await elapse(1);
    expect(onEnd).toHaveBeenCalledTimes(1);
    expect(bridge.calls("set_start_animation")).toHaveLength(1);
  });

  it("ends on a load error, with the slow fade since nothing played", async () => {
    const onEnd = await show(false);
    expect(source()).toBe(SHORT_VIDEO);
    fireEvent.error(video().querySelector("source")!);
    expect(overlay()).toHaveAttribute("data-fade", "slow");
    await elapse(SLOW_FADE_MS);
    expect(onEnd).toHaveBeenCalledTimes(1);
  });

  it("the short video that cannot start ends the animation without another try", async () => {
    play = vi.spyOn(HTMLMediaElement.prototype, "play").mockRejectedValue(new Error("cannot play"));
    const onEnd = await show(false);
    await canPlay();
    expect(play).toHaveBeenCalledTimes(1);
    expect(source()).toBe(SHORT_VIDEO);
    await elapse(SLOW_FADE_MS);
    expect(onEnd).toHaveBeenCalledTimes(1);
  });

  it("ends when playback comes to rest at the end without an ended event", async () => {
    play = vi.spyOn(HTMLMediaElement.prototype, "play").mockResolvedValue(undefined);
    const onEnd = await show(true);
    await canPlay();
    const at = (currentTime: number, duration: number) => {
      Object.defineProperty(video(), "currentTime", { configurable: true, value: currentTime });
      Object.defineProperty(video(), "duration", { configurable: true, value: duration });
      fireEvent.timeUpdate(video());
    };
    // Before the metadata, and anywhere short of the end, playback goes on.
    for (const [time, duration] of [
      [0, NaN],
      [1.5, 4],
      [4 - 2 * END_SLACK_S, 4],
      [100, Infinity],
    ])
      at(time, duration);
    expect(overlay()).not.toHaveAttribute("data-fade");
    at(3.999999999, 4);
    expect(overlay()).toHaveAttribute("data-fade", "quick");
    fireEvent.ended(video());
    await elapse(QUICK_FADE_MS);
    expect(onEnd).toHaveBeenCalledTimes(1);
    expect(bridge.calls("set_start_animation")).toHaveLength(1);
  });

  it("ends once even when the end and an error both arrive", async () => {
    play = vi.spyOn(HTMLMediaElement.prototype, "play").mockResolvedValue(undefined);
    const onEnd = await show(false);
    await canPlay();
    fireEvent.ended(video());
    fireEvent.error(video());
    await elapse(SLOW_FADE_MS);
    expect(onEnd).toHaveBeenCalledTimes(1);
    expect(bridge.calls("set_start_animation")).toHaveLength(1);
  });

  it("ends on a video that cannot be fetched, the long one too, with the slow fade", async () => {
    play = vi.spyOn(HTMLMediaElement.prototype, "play").mockResolvedValue(undefined);
    for (const playLong of [true, false]) {
      cleanup();
      fetched = [];
      const wanted = playLong ? LONG_VIDEO : SHORT_VIDEO;
      missing.add(wanted);
      const onEnd = await show(playLong);
      // A load error ends the animation: the short video is not tried instead.
      expect(fetched).toEqual([wanted]);
      expect(screen.queryByTestId("start-animation-video")).not.toBeInTheDocument();
      expect(overlay()).toHaveAttribute("data-fade", "slow");
      await elapse(SLOW_FADE_MS);
      expect(onEnd).toHaveBeenCalledTimes(1);
      expect(fetched).toEqual([wanted]);
    }
  });

  it("ends when the player never gets ready, or stalls, within the longest time a video takes", async () => {
    const onEnd = await show(true);
    await elapse(LONGEST_MS - 1);
    expect(overlay()).not.toHaveAttribute("data-fade");
    await elapse(1);
    expect(overlay()).toHaveAttribute("data-fade", "slow");
    await elapse(SLOW_FADE_MS);
    expect(onEnd).toHaveBeenCalledTimes(1);

    cleanup();
    play = vi.spyOn(HTMLMediaElement.prototype, "play").mockResolvedValue(undefined);
    const stalled = await show(false);
    await canPlay();
    await elapse(LONGEST_MS);
    expect(overlay()).toHaveAttribute("data-fade", "quick");
    await elapse(QUICK_FADE_MS);
    expect(stalled).toHaveBeenCalledTimes(1);
    expect(bridge.calls("set_start_animation")).toHaveLength(2);
  });

  it("lets each player go once its video leaves the page: on the fall-back and at the end", async () => {
    play = vi
      .spyOn(HTMLMediaElement.prototype, "play")
      .mockRejectedValueOnce(new DOMException("no decoder", "NotSupportedError"))
      .mockResolvedValue(undefined);
    // Each element reloaded, with what it still had to play then.
    const reloaded: { element: HTMLMediaElement; sources: number; src: string | null }[] = [];
    vi.spyOn(HTMLMediaElement.prototype, "load").mockImplementation(function (this: HTMLMediaElement) {
      reloaded.push({ element: this, sources: this.querySelectorAll("source").length, src: this.getAttribute("src") });
    });
    const pause = vi.spyOn(HTMLMediaElement.prototype, "pause");
    await show(true);
    const long = video();
    await canPlay();
    expect(source()).toBe(SHORT_VIDEO);
    expect(reloaded).toEqual([{ element: long, sources: 0, src: null }]);
    const short = video();
    expect(short).not.toBe(long);
    expect(short.querySelectorAll("source")).toHaveLength(1);
    await canPlay();
    fireEvent.ended(short);
    await elapse(QUICK_FADE_MS);
    expect(reloaded).toHaveLength(1);
    cleanup();
    expect(reloaded).toEqual([
      { element: long, sources: 0, src: null },
      { element: short, sources: 0, src: null },
    ]);
    expect(pause.mock.contexts).toEqual([long, short]);
  });

  it("lets a player that leaves the page while it starts go only once it has started or failed", async () => {
    vi.spyOn(HTMLMediaElement.prototype, "play").mockResolvedValue(undefined);
    const reloaded: HTMLMediaElement[] = [];
    vi.spyOn(HTMLMediaElement.prototype, "load").mockImplementation(function (this: HTMLMediaElement) {
      reloaded.push(this);
    });
    // The first frame, the player being ready, the element's error and its source's.
    const starts: [string, (v: HTMLVideoElement) => () => void][] = [
      ["loadeddata", (v) => () => fireEvent.loadedData(v)],
      ["canplay", (v) => () => fireEvent.canPlay(v)],
      ["error", (v) => () => fireEvent.error(v)],
      ["source error", (v) => { const s = v.querySelector("source")!; return () => fireEvent.error(s); }],
    ];
    for (const [name, starter] of starts) {
      reloaded.length = 0;
      await show(true);
      const starting = video();
      const started = starter(starting);
      cleanup();
      expect(reloaded, name).toEqual([]);
      started();
      expect(reloaded, name).toEqual([starting]);
      started();
      expect(reloaded, name).toEqual([starting]);
    }
  });

  it("suppresses the video's context menu", async () => {
    await show(false);
    const event = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
    video().dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
  });
});
