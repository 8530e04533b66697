// The main layout's views, loaded as one chunk (see chunks.ts).
export { renderPanel } from "./panels";
export { Sidebar } from "./frame/Sidebar";
export { BetaLimitModal } from "./banners/BetaLimitModal";
export { LockBanner } from "./banners/LockBanner";
export { UpdateBanner } from "./banners/UpdateBanner";
