// Records the page reads from native commands and events. Key style follows each record's JSON
// form: snake_case for NodeStatus, UnlockResult, CommandResult, WalletExistsResult,
// ExternalNodeInfo and DockingCapabilities; camelCase for the rest.

/** Which view the page shows; see frame/phase.ts for the transitions. */
export type AppPhase = "checking" | "installing-node" | "needs-create" | "needs-unlock" | "needs-activation" | "unlocked";

/** Answer of `start_node` and `node_status`; the page fills the balance keys from the chain information. */
export interface NodeStatus {
  running: boolean;
  peer_id: string | null;
  tier: number | null;
  wallet: string | null;
  balance_sol: number | null;
  balance_vyr: number | null;
  staked_vyr: number | null;
  pid: number | null;
}

export const EMPTY_STATUS: NodeStatus = {
  running: false,
  peer_id: null,
  tier: null,
  wallet: null,
  balance_sol: null,
  balance_vyr: null,
  staked_vyr: null,
  pid: null,
};

/** Answer of `fetch_chain_info`. */
export interface ChainInfo {
  wallet: string | null;
  sol: number;
  vyr: number;
  staked: number;
  rewardsPending: number;
  stakeAccountExists: boolean;
  stakeLockedUntil: number;
  tokenAccountExists: boolean;
  coordinatorReachable: boolean;
  vaultClaimableVyr: number;
  rewardsByType: Record<string, number>;
  presencePoints: number;
  totalWins: number;
  totalSubmissions: number;
  unclaimedVyr: number;
  totalClaimedVyr: number;
  canaryStrikes: number;
  anomalyWarnings: number;
  attestationFailures: number;
  tier: number | null;
  nodeName: string | null;
}

/** Payload of "node-log". */
export interface LogLine {
  timestamp: string;
  level: string;
  message: string;
}

/** Answer of `run_command`. */
export interface CommandResult {
  success: boolean;
  output: string;
  error: string | null;
}

/** Answer of `get_ui_settings` and `set_ui_settings`. */
export interface UiSettings {
  ollamaUrl: string;
  llmProvider: string;
  llmModelSlug: string;
  llmApiKey: string;
}

/** Answer of `create_wallet` and `unlock_wallet`. */
export interface UnlockResult {
  success: boolean;
  wallet_address: string | null;
  error_code: string | null;
  error_message: string | null;
}

/** Answer of `wallet_exists`. */
export interface WalletExistsResult {
  exists: boolean;
  wallet_path: string;
  config_exists: boolean;
}

/** Answer of `system_info`. */
export interface SystemInfo {
  os: string;
  cpuModel: string;
  cpuCores: number;
  ramGb: number;
  gpuType: string | null;
  gpuVramGb: number | null;
  recommendedTier: number;
  hasOllama: boolean;
}

/** Answer of `docking_capabilities`. */
export interface DockingCapabilities {
  vina_available: boolean;
  vina_path: string | null;
  vina_version: string | null;
  obabel_available: boolean;
  obabel_path: string | null;
  obabel_version: string | null;
}

/** Answer of `check_external_lock` when a lock file is present (null otherwise). */
export interface ExternalLockInfo {
  pid: number;
  /** "ui", "cli" or "unknown" */
  source: string;
  startedAt: string;
  ageSeconds: number;
  isAlive: boolean;
}

/** Answer of `external_node_info`. */
export interface ExternalNodeInfo {
  external: boolean;
  pid: number | null;
  source: string | null;
  started_at: string | null;
}

/** Answer of `check_capacity`. */
export interface CapacityResponse {
  limit: number;
  current: number;
  accepting: boolean;
}

/** Payload of "install-progress". */
export interface InstallProgress {
  phase: string;
  message: string;
}

/** Payload of "python-install-progress". */
export interface PythonInstallProgress {
  phase: string;
  status: string;
  message: string;
}

/** What the self-updater's check reports when an update exists. */
export interface UpdateInfo {
  version?: string | null;
  body?: string | null;
}
