// The one GraphQL client of the cloud back end: documents are sent with the
// signed-in user's tokens (the directory's default authorisation). Tests
// replace the transport with setCloudTransport.
import { generateClient } from "aws-amplify/api";
import { ensureCloudConfigured } from "./configure";

export interface GraphqlRequest {
  query: string;
  variables?: Record<string, unknown>;
}

/** Answers the result's `data`, or throws the request's failure (network, GraphQL errors). */
export type CloudTransport = (request: GraphqlRequest) => Promise<Record<string, unknown>>;

/** A GraphQL answer that carries errors: the first error's message, the list kept. */
export class GraphqlError extends Error {
  readonly errors: readonly { message?: string; errorType?: string }[];
  constructor(errors: readonly { message?: string; errorType?: string }[]) {
    super(errors[0]?.message ?? "GraphQL error");
    this.name = "GraphqlError";
    this.errors = errors;
  }
}

interface PlainClient {
  graphql(options: GraphqlRequest): Promise<unknown>;
}

let amplifyClient: PlainClient | undefined;

interface LibraryError {
  message?: string;
  errorType?: string;
  originalError?: unknown;
}

/**
 * The client reports a request that got no answer (no connection, a dropped
 * socket, its retries spent) in the same errors list as the server's own
 * errors, with the failure kept as `originalError`. Such a failure, or an
 * answer of the server's 5xx range, is the network's: answers the failure to
 * throw as it is, so callers do not take it for the server's refusal.
 */
export function transportFailureOf(errors: readonly LibraryError[]): Error | undefined {
  const original = errors[0]?.originalError;
  if (!(original instanceof Error)) return undefined;
  const status = (original as { response?: { statusCode?: unknown } }).response?.statusCode;
  if (typeof status === "number" && status < 500) return undefined;
  return original;
}

const amplifyTransport: CloudTransport = async ({ query, variables }) => {
  ensureCloudConfigured();
  amplifyClient ??= generateClient() as unknown as PlainClient;
  let result: { data?: unknown; errors?: readonly { message?: string; errorType?: string }[] };
  try {
    result = (await amplifyClient.graphql({ query, variables })) as typeof result;
  } catch (failure) {
    // The client rejects with the whole result when the answer has errors.
    const errors = (failure as { errors?: readonly LibraryError[] })?.errors;
    if (Array.isArray(errors) && errors.length) {
      const lost = transportFailureOf(errors);
      if (lost) throw lost;
      throw new GraphqlError(errors);
    }
    throw failure;
  }
  if (result.errors?.length) throw new GraphqlError(result.errors);
  return (result.data ?? {}) as Record<string, unknown>;
};

let transport: CloudTransport = amplifyTransport;

/** Tests only: replaces the transport; null puts the real client back. */
export function setCloudTransport(next: CloudTransport | null): void {
  transport = next ?? amplifyTransport;
}

/** Runs one GraphQL document; answers the result's `data`. */
export function cloudGraphql<T = Record<string, unknown>>(query: string, variables?: Record<string, unknown>): Promise<T> {
  return transport(variables === undefined ? { query } : { query, variables }) as Promise<T>;
}

/** The operation name of a document ("mutation CheckUserPassword(...)" gives "CheckUserPassword"). */
export function operationName(query: string): string | undefined {
  return /^\s*(?:query|mutation|subscription)\s+([A-Za-z_][A-Za-z0-9_]*)/.exec(query)?.[1];
}

/**
 * Runs a document whose one field answers {body}: the `body` text of the
 * field, or undefined when the answer has none.
 */
export async function cloudBody(query: string, field: string, variables?: Record<string, unknown>): Promise<string | undefined> {
  const data = await cloudGraphql<Record<string, { body?: unknown } | null | undefined>>(query, variables);
  const body = data?.[field]?.body;
  return body === undefined || body === null ? undefined : typeof body === "string" ? body : JSON.stringify(body);
}
