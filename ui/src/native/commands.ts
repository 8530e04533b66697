// The page's one module of native calls: every command the dispatcher serves, with its argument
// keys and the types of its arguments and answer, and the events the native side sends. Views call
// `commands.NAME(args)`; nothing else of the page names a command. The native side prints its own
// table, and a test (src/native/contract.test.ts, run by CTest) fails when the two differ.
import { invoke } from "./bridge";
import type {
  CapacityResponse,
  ChainInfo,
  CommandResult,
  DockingCapabilities,
  ExternalLockInfo,
  ExternalNodeInfo,
  NodeStatus,
  SystemInfo,
  UiSettings,
  UnlockResult,
  WalletExistsResult,
} from "./types";

/**
 * How the native side reads an argument: "text" a string; "texts" an array of strings; "secret" a
 * string it wipes once read. A trailing "?" also accepts null or an absent key.
 */
export type ArgKind = "text" | "text?" | "texts" | "secret" | "secret?";
type Shape = Readonly<Record<string, ArgKind>>;

type Value<K extends ArgKind> = K extends "texts" ? readonly string[] : K extends `${string}?` ? string | null : string;
type Needed<S extends Shape> = { [K in keyof S as S[K] extends `${string}?` ? never : K]: Value<S[K]> };
type Optional<S extends Shape> = { [K in keyof S as S[K] extends `${string}?` ? K : never]?: Value<S[K]> };
type ArgsOf<S extends Shape> = Needed<S> & Optional<S>;

interface Spec<S extends Shape, R> {
  readonly args: S;
  /** Only carries the answer's type. */
  readonly answer?: R;
}

/** A command's row: its arguments now, its answer's type as `R`. */
const takes = <const S extends Shape>(args: S) => ({ gives: <R>(): Spec<S, R> => ({ args }) });
const none = takes({});

// In the dispatcher's table order.
const TABLE = {
  start_node: takes({ password: "secret" }).gives<NodeStatus>(),
  stop_node: none.gives<true>(),
  node_status: none.gives<NodeStatus>(),
  get_node_logs: none.gives<string[]>(),
  run_command: takes({ command: "text", args: "texts", password: "secret?" }).gives<CommandResult>(),
  create_wallet: takes({ password: "secret", nodeName: "text", model: "text?", llmUrl: "text?", llmKey: "secret?" }).gives<UnlockResult>(),
  unlock_wallet: takes({ password: "secret" }).gives<UnlockResult>(),
  wallet_exists: none.gives<WalletExistsResult>(),
  fetch_chain_info: none.gives<ChainInfo>(),
  check_capacity: none.gives<CapacityResponse>(),
  coordinator_url: none.gives<string>(),
  check_external_lock: none.gives<ExternalLockInfo | null>(),
  external_node_info: none.gives<ExternalNodeInfo>(),
  force_release_lock: none.gives<null>(),
  get_ui_settings: none.gives<UiSettings>(),
  set_ui_settings: takes({ ollamaUrl: "text", llmProvider: "text?", llmModelSlug: "text?", llmApiKey: "secret?" }).gives<UiSettings>(),
  install_corvantis_node: none.gives<string>(),
  install_python_deps: none.gives<string>(),
  system_info: none.gives<SystemInfo>(),
  docking_capabilities: none.gives<DockingCapabilities>(),
};

type Table = typeof TABLE;
export type CommandName = keyof Table;
type ShapeOf<N extends CommandName> = Table[N]["args"];
export type CommandArgs<N extends CommandName> = ArgsOf<ShapeOf<N>>;
export type CommandAnswer<N extends CommandName> = Table[N] extends Spec<Shape, infer R> ? R : never;

/** One function per command; rejects with an Error whose message is the command's error text. */
export type Call<N extends CommandName> = keyof ShapeOf<N> extends never
  ? () => Promise<CommandAnswer<N>>
  : (args: CommandArgs<N>) => Promise<CommandAnswer<N>>;

const names = Object.keys(TABLE) as CommandName[];

export const commands = Object.fromEntries(
  names.map((name) => [name, (args: Record<string, unknown> = {}) => invoke(name, args)]),
) as unknown as { readonly [N in CommandName]: Call<N> };

/** The table as the native side prints its own: names in order, each with its argument keys and kinds. */
export function commandTable(): Array<{ name: CommandName; args: Array<{ key: string; kind: ArgKind }> }> {
  return names.map((name) => ({ name, args: Object.entries(TABLE[name].args as Shape).map(([key, kind]) => ({ key, kind })) }));
}

/** The native events, by the names the native side sends. */
export const EVENTS = {
  nodeLog: "node-log",
  installProgress: "install-progress",
  pythonInstallProgress: "python-install-progress",
  selfUpdateRestarted: "node-self-update-restarted",
  selfUpdateRestartFailed: "node-self-update-restart-failed",
} as const;
export type EventName = (typeof EVENTS)[keyof typeof EVENTS];

/** How many "node-log" lines the page keeps; a native delivery never carries more. */
export const MAX_LOG_LINES = 2000;
