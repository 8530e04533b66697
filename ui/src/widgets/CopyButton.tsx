import { useCallback, useEffect, useRef, useState } from "react";
import { Check, Copy } from "lucide-react";
import { Button, type ButtonProps } from "./Button";

export const COPIED_MS = 2_000;

async function writeClipboard(text: string): Promise<void> {
  if (navigator.clipboard?.writeText) {
    try {
      await navigator.clipboard.writeText(text);
      return;
    } catch {
      // Not a secure context or no permission: fall through to the selection copy.
    }
  }
  const area = document.createElement("textarea");
  area.value = text;
  area.setAttribute("readonly", "");
  area.style.position = "fixed";
  area.style.opacity = "0";
  document.body.appendChild(area);
  try {
    area.select();
    if (!document.execCommand("copy")) throw new Error("Could not copy to the clipboard");
  } finally {
    area.value = "";
    area.remove();
  }
}

/** Copies a text and holds the copied mark for two seconds; a failed copy shows no mark. */
export function useCopied(onError: (error: unknown) => void) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const copy = useCallback(
    async (text: string) => {
      try {
        await writeClipboard(text);
      } catch (e) {
        onError(e);
        return;
      }
      clearTimeout(timer.current);
      setCopied(true);
      timer.current = setTimeout(() => setCopied(false), COPIED_MS);
    },
    [onError],
  );
  return { copied, copy };
}

/** A copy icon and "Copy", a check and "Copied" while the mark holds; `iconOnly` drops the words. */
export function CopyButton({ copied, iconOnly = false, ...rest }: ButtonProps & { copied: boolean; iconOnly?: boolean }) {
  return (
    <Button {...rest}>
      {copied ? <Check className="h-4 w-4" aria-hidden="true" /> : <Copy className="h-4 w-4" aria-hidden="true" />}
      {!iconOnly && (copied ? "Copied" : "Copy")}
    </Button>
  );
}
