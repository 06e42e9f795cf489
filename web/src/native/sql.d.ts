export type SqlValue = string | number | boolean | null;
export type Row = Record<string, SqlValue>;
export function load(db: string, extensions?: string[]): Promise<string>;
export function execute(dbAlias: string, query: string, values?: SqlValue[], txId?: string | number | null): Promise<[number, number]>;
export function select<R = Row>(dbAlias: string, query: string, values?: SqlValue[], txId?: string | number | null): Promise<R[]>;
export function begin_transaction(dbAlias: string): Promise<string | number>;
export function commit_transaction(txId: string | number): Promise<null>;
export function rollback_transaction(txId: string | number): Promise<null>;
