export { UnlockScreen } from "./UnlockScreen";
export { CreateNodeScreen, createFormError } from "./CreateNodeScreen";
export { ActivationScreen } from "./ActivationScreen";
