export { useUpdateChecker, type UpdateChecker, type UpdateState } from "./useUpdateChecker";
export { useExternalLock, type ExternalLock } from "./useExternalLock";
export { UpdateBanner } from "./UpdateBanner";
export { LockBanner, lockKind } from "./LockBanner";
export { BetaLimitModal } from "./BetaLimitModal";
export { CliUpdateOverlay } from "./CliUpdateOverlay";
export { formatAge } from "./formatAge";
