export * from "./providers";
export * from "./slug";
export * from "./LlmChoiceFields";
