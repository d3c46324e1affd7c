import { Loader } from "@mantine/core";
import { useEffect, useRef, useState } from "react";
import { backend } from "../backend/BackendClient";

export const LONG_VIDEO = "/morvane-cloud-long.mp4";
export const SHORT_VIDEO = "/morvane-cloud-short.mp4";
// Fade-out lengths: after playback, and when nothing could be played.
export const QUICK_FADE_MS = 500;
export const SLOW_FADE_MS = 2000;

interface Props {
  // The long video on the very first start, the short one afterwards.
  playLong: boolean;
  onEnd(): void;
}

// A black overlay playing the start video, then fading out. A video that
// cannot start falls back from the long to the short one, else just fades.
export function StartAnimation({ playLong, onEnd }: Props) {
  const [source, setSource] = useState(playLong ? LONG_VIDEO : SHORT_VIDEO);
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
      () => {
        if (playLong && source !== SHORT_VIDEO) {
          setWaiting(true);
          setSource(SHORT_VIDEO);
        } else {
          end();
        }
      },
    );
  };

  return (
    <div className="start-animation" data-fade={fade ?? undefined} data-testid="start-animation">
      <video
        key={source}
        data-testid="start-animation-video"
        muted
        playsInline
        preload="auto"
        onContextMenu={(e) => e.preventDefault()}
        onCanPlay={onCanPlay}
        onEnded={end}
        onError={end}
      >
        <source src={source} type="video/mp4" onError={end} />
      </video>
      {waiting && !fade && <Loader size="xl" className="start-animation-loader" data-testid="start-animation-loader" />}
    </div>
  );
}
