// Test hook of the cloud client: answers documents by operation name.
import { operationName, setCloudTransport, type GraphqlRequest } from "./client";

/** A fake operation: answers the result's `data`, or throws as a failed request would. */
export type FakeOperation = (variables: Record<string, unknown>) => unknown;

export interface FakeCloud {
  requests: (GraphqlRequest & { operation: string | undefined })[];
  on(operations: Record<string, FakeOperation>): void;
  uninstall(): void;
}

export function installFakeCloud(operations: Record<string, FakeOperation> = {}): FakeCloud {
  const handlers = new Map(Object.entries(operations));
  const requests: FakeCloud["requests"] = [];
  setCloudTransport(async (request) => {
    const operation = operationName(request.query);
    requests.push({ ...request, operation });
    const handler = operation ? handlers.get(operation) : undefined;
    if (!handler) throw new Error(`no fake for operation ${operation ?? "(anonymous)"}`);
    return (await handler(request.variables ?? {})) as Record<string, unknown>;
  });
  return {
    requests,
    on(more) {
      for (const [name, fn] of Object.entries(more)) handlers.set(name, fn);
    },
    uninstall: () => setCloudTransport(null),
  };
}
