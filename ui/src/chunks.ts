// The views the first screen does not need come in scripts of their own, so the one read before the
// first screen carries only the boot, the installer view and unlock: the main layout's views (after
// unlock) and the first run's screens (on a fresh machine only).
type Tracked<T> = Promise<T> & { status?: "pending" | "fulfilled" | "rejected"; value?: T; reason?: unknown };

export interface Chunk<T> {
  /** Starts loading the chunk once; later calls give the same promise. */
  load(): Promise<T>;
}

/**
 * A chunk whose module a view takes with React's `use(chunk.load())`. The promise carries its state as React
 * reads it, so a render after the load takes the module at once; a render before it suspends, and with
 * no Suspense boundary above, React keeps the screen shown until the chunk is in (a script from the
 * program's memory: a millisecond or two) instead of showing a fallback.
 */
export function chunk<T>(importer: () => Promise<T>): Chunk<T> {
  let loading: Tracked<T> | null = null;
  return {
    load() {
      if (loading) return loading;
      const p: Tracked<T> = importer();
      p.status = "pending";
      p.then(
        (value) => {
          p.status = "fulfilled";
          p.value = value;
        },
        (reason: unknown) => {
          p.status = "rejected";
          p.reason = reason;
        },
      );
      loading = p;
      return p;
    },
  };
}

/** The sidebar, the panels and the main layout's banners: needed from unlock on. */
export const mainViews = chunk(() => import("./mainViews"));

/** Creation and activation: needed on a fresh machine only. */
export const firstRunViews = chunk(() => import("./firstRunViews"));
