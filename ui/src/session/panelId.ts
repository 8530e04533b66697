/** The panels of the main layout, named by the sidebar and shown by the main area. */
export type PanelId = "my-node" | "wallet" | "stake" | "system" | "settings" | "logs";
