// The first run's screens, loaded as one chunk (see chunks.ts).
export { ActivationScreen } from "./screens/ActivationScreen";
export { CreateNodeScreen } from "./screens/CreateNodeScreen";
