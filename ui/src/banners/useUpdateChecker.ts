import { useCallback, useEffect, useRef, useState } from "react";
import { errorText } from "../native/bridge";
import { checkForUpdate, downloadAndInstall, restartApp } from "../native/updater";

export const UPDATE_CHECK_INTERVAL_MS = 1_800_000;
export const UPDATE_WITHDRAWN = "the update is no longer available";

export interface UpdateState {
  available: boolean;
  version: string | null;
  body: string | null;
  installing: boolean;
  error: string | null;
}

export const INITIAL_UPDATE: UpdateState = { available: false, version: null, body: null, installing: false, error: null };

export interface UpdateChecker extends UpdateState {
  installUpdate: () => Promise<void>;
  dismiss: () => void;
}

export function useUpdateChecker(): UpdateChecker {
  const [state, setState] = useState<UpdateState>(INITIAL_UPDATE);
  // Set while an installation runs; the periodic check stays quiet meanwhile.
  const installingMark = useRef(false);

  const check = useCallback(() => {
    if (installingMark.current) return;
    checkForUpdate().then(
      (update) => {
        if (update && !installingMark.current) {
          setState((s) => ({ ...s, available: true, version: update.version ?? null, body: update.body ?? null, error: null }));
        }
      },
      (e: unknown) => console.warn("[UpdateChecker] check failed:", e),
    );
  }, []);

  useEffect(() => {
    check();
    const id = setInterval(check, UPDATE_CHECK_INTERVAL_MS);
    return () => clearInterval(id);
  }, [check]);

  const fail = useCallback((text: string) => {
    installingMark.current = false;
    setState((s) => ({ ...s, installing: false, error: text }));
  }, []);

  const installUpdate = useCallback(async () => {
    installingMark.current = true;
    setState((s) => ({ ...s, installing: true, error: null }));
    try {
      const update = await checkForUpdate();
      // Nothing to install any more: say so instead of showing "Installing update..." for good.
      if (!update) return fail(UPDATE_WITHDRAWN);
      await downloadAndInstall();
      await restartApp();
    } catch (e) {
      fail(errorText(e));
    }
  }, [fail]);

  const dismiss = useCallback(() => {
    installingMark.current = false;
    setState(INITIAL_UPDATE);
  }, []);

  return { ...state, installUpdate, dismiss };
}
