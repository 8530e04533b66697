/**
 * A button label that takes the width of the wider of its two texts, so switching between them
 * ("Save", "Saving…") moves nothing beside the button. The other text is generated content that
 * is invisible: it is neither read out nor part of the button's text.
 */
export function SteadyLabel({ text, other }: { text: string; other: string }) {
  return (
    <span
      data-other={other}
      className="grid justify-items-center after:invisible after:[grid-area:1/1] after:content-[attr(data-other)]"
    >
      <span className="[grid-area:1/1]">{text}</span>
    </span>
  );
}
