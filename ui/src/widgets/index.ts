export { Card, type CardProps, type CardPadding } from "./Card";
export { Button, type ButtonProps, type ButtonVariant, type ButtonSize } from "./Button";
export { PageHeader, type PageHeaderProps } from "./PageHeader";
export { StatCard, type StatCardProps, type StatAccent } from "./StatCard";
export { StatusPill, type StatusPillProps, type PillTone } from "./StatusPill";
export { TextField, type TextFieldProps } from "./TextField";
export { CopyButton, COPIED_MS, useCopied } from "./CopyButton";
export { useBusy } from "./useBusy";
