import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Providers } from "../src/App";
import { LONG_VIDEO, QUICK_FADE_MS, SHORT_VIDEO, SLOW_FADE_MS, StartAnimation } from "../src/components/StartAnimation";
import { installBridge, type FakeBridge } from "./support";

let bridge: FakeBridge;
let play: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  bridge = installBridge({ set_start_animation: () => null });
  vi.useFakeTimers();
});
afterEach(() => {
  vi.restoreAllMocks();
  delete window.__MORVANE__;
});

function show(playLong: boolean) {
  const onEnd = vi.fn();
  render(
    <Providers>
      <StartAnimation playLong={playLong} onEnd={onEnd} />
    </Providers>,
  );
  return onEnd;
}

const video = () => screen.getByTestId("start-animation-video") as HTMLVideoElement;
const source = () => video().querySelector("source")!.getAttribute("src");
const overlay = () => screen.getByTestId("start-animation");

async function canPlay() {
  await act(async () => {
    fireEvent.canPlay(video());
  });
}

async function elapse(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

describe("start animation", () => {
  it("plays the long video, fades out quickly after it ends, then tells the program and the page", async () => {
    play = vi.spyOn(HTMLMediaElement.prototype, "play").mockResolvedValue(undefined);
    const onEnd = show(true);
    expect(source()).toBe(LONG_VIDEO);
    expect(video().querySelector("source")).toHaveAttribute("type", "video/mp4");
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
    const onEnd = show(true);
    await canPlay();
    expect(source()).toBe(SHORT_VIDEO);
    await canPlay();
    expect(play).toHaveBeenCalledTimes(2);
    fireEvent.ended(video());
    await elapse(QUICK_FADE_MS);
    expect(onEnd).toHaveBeenCalledTimes(1);
  });

  it("when neither video can start, fades out over two seconds, fully visible for the first 1.5", async () => {
    play = vi.spyOn(HTMLMediaElement.prototype, "play").mockRejectedValue(new Error("cannot play"));
    const onEnd = show(true);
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
    const onEnd = show(false);
    expect(source()).toBe(SHORT_VIDEO);
    fireEvent.error(video().querySelector("source")!);
    expect(overlay()).toHaveAttribute("data-fade", "slow");
    await elapse(SLOW_FADE_MS);
    expect(onEnd).toHaveBeenCalledTimes(1);
  });

  it("the short video that cannot start ends the animation without another try", async () => {
    play = vi.spyOn(HTMLMediaElement.prototype, "play").mockRejectedValue(new Error("cannot play"));
    const onEnd = show(false);
    await canPlay();
    expect(play).toHaveBeenCalledTimes(1);
    expect(source()).toBe(SHORT_VIDEO);
    await elapse(SLOW_FADE_MS);
    expect(onEnd).toHaveBeenCalledTimes(1);
  });

  it("ends once even when the end and an error both arrive", async () => {
    play = vi.spyOn(HTMLMediaElement.prototype, "play").mockResolvedValue(undefined);
    const onEnd = show(false);
    await canPlay();
    fireEvent.ended(video());
    fireEvent.error(video());
    await elapse(SLOW_FADE_MS);
    expect(onEnd).toHaveBeenCalledTimes(1);
    expect(bridge.calls("set_start_animation")).toHaveLength(1);
  });

  it("suppresses the video's context menu", () => {
    show(false);
    const event = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
    video().dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
  });
});
