import { Loader } from "@mantine/core";
import { useCallback, useEffect, useRef, useState } from "react";
import { backend } from "../backend/BackendClient";

export const LONG_VIDEO = "/morvane-cloud-long.mp4";
export const SHORT_VIDEO = "/morvane-cloud-short.mp4";
// Fade-out lengths: after playback, and when nothing could be played.
export const QUICK_FADE_MS = 500;
export const SLOW_FADE_MS = 2000;
// Both videos last a few seconds: a player that has not ended by then
// (never ready, or stalled) ends the animation instead of holding the page.
export const LONGEST_MS = 15000;
// The player may come to rest a hair short of the duration without an "ended"
// event: a position this close to the end is the end.
export const END_SLACK_S = 0.05;

interface Props {
  // The long video on the very first start, the short one afterwards.
  playLong: boolean;
  onEnd(): void;
}

// What a starting player does last: it has its first frame, or it failed.
const STARTED = ["loadeddata", "canplay", "error"] as const;

// A media element removed from the page keeps its player, with the decoder's
// threads and frames, until it is collected; one left without a source lets
// them go at once.
function releasePlayer(video: HTMLVideoElement) {
  video.pause();
  video.removeAttribute("src");
  for (const child of Array.from(video.querySelectorAll("source"))) child.remove();
  video.load();
}

// A black overlay playing the start video, then fading out. A video that
// cannot start falls back from the long to the short one, else just fades;
// one that cannot be loaded (fetched or read) ends the animation.
// The element plays the fetched video from a blob: URL: the webview's media
// player does not load from the program's own URL scheme.
export function StartAnimation({ playLong, onEnd }: Props) {
  const [source, setSource] = useState(playLong ? LONG_VIDEO : SHORT_VIDEO);
  const [blobUrl, setBlobUrl] = useState<string | null>(null);
  const [playing, setPlaying] = useState(false);
  const [waiting, setWaiting] = useState(true);
  const [fade, setFade] = useState<"quick" | "slow" | null>(null);
  const started = useRef(false);
  const ending = useRef(false);
  // "canplay" may fire again after buffering; start each source once.
  const tried = useRef<string | null>(null);
  const onEndRef = useRef(onEnd);
  onEndRef.current = onEnd;
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  useEffect(() => () => clearTimeout(timer.current), []);
  // One callback for the element's life: a new one at each render would let the player go.
  const holdPlayer = useCallback((video: HTMLVideoElement | null) => {
    if (!video) return undefined;
    // A player let go while it starts can hang the page for good: the engine's player stops
    // its pipeline on the page's thread while the demuxer's thread waits on that thread to
    // report the streams it found. It is let go once it has started or failed (the error of
    // a source does not bubble: caught on the way down).
    let started = false;
    let left = false;
    const start = () => {
      if (started) return;
      started = true;
      for (const name of STARTED) video.removeEventListener(name, start, true);
      if (left) releasePlayer(video);
    };
    for (const name of STARTED) video.addEventListener(name, start, true);
    return () => {
      left = true;
      if (started) releasePlayer(video);
    };
  }, []);

  const end = () => {
    if (ending.current) return;
    ending.current = true;
    const quick = started.current;
    setFade(quick ? "quick" : "slow");
    timer.current = setTimeout(
      () => {
        void backend.setStartAnimation({ playStartAnimation: false });
        onEndRef.current();
      },
      quick ? QUICK_FADE_MS : SLOW_FADE_MS,
    );
  };

  const endRef = useRef(end);
  endRef.current = end;
  useEffect(() => {
    const guard = setTimeout(() => endRef.current(), LONGEST_MS);
    return () => clearTimeout(guard);
  }, []);

  const fallBack = () => {
    if (playLong && source !== SHORT_VIDEO) {
      setWaiting(true);
      setSource(SHORT_VIDEO);
    } else {
      end();
    }
  };

  useEffect(() => {
    let url: string | null = null;
    let current = true;
    setBlobUrl(null);
    fetch(source)
      .then((response) => {
        if (!response.ok) throw new Error(`${source}: ${response.status}`);
        return response.blob();
      })
      .then(
        (blob) => {
          if (!current) return;
          url = URL.createObjectURL(blob);
          setBlobUrl(url);
        },
        () => {
          if (current) endRef.current();
        },
      );
    return () => {
      current = false;
      if (url) URL.revokeObjectURL(url);
    };
  }, [source]);

  const onTimeUpdate = (event: React.SyntheticEvent<HTMLVideoElement>) => {
    const video = event.currentTarget;
    if (Number.isFinite(video.duration) && video.duration - video.currentTime < END_SLACK_S) end();
  };

  const onCanPlay = (event: React.SyntheticEvent<HTMLVideoElement>) => {
    if (ending.current || tried.current === source) return;
    tried.current = source;
    setWaiting(false);
    const video = event.currentTarget;
    let attempt: Promise<void> | undefined;
    try {
      attempt = video.play();
    } catch {
      attempt = Promise.reject(new Error("play failed"));
    }
    Promise.resolve(attempt).then(
      () => {
        started.current = true;
      },
      () => fallBack(),
    );
  };

  return (
    <div className="start-animation" data-fade={fade ?? undefined} data-testid="start-animation">
      {blobUrl && (
        <video
          key={blobUrl}
          ref={holdPlayer}
          data-testid="start-animation-video"
          data-playing={playing || undefined}
          muted
          playsInline
          preload="auto"
          onContextMenu={(e) => e.preventDefault()}
          onCanPlay={onCanPlay}
          onPlaying={() => setPlaying(true)}
          onTimeUpdate={onTimeUpdate}
          onEnded={end}
          onError={end}
        >
          <source src={blobUrl} type="video/mp4" onError={end} />
        </video>
      )}
      {waiting && !fade && <Loader size="xl" className="start-animation-loader" data-testid="start-animation-loader" />}
    </div>
  );
}
