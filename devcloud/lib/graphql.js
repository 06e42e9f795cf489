// The GraphQL endpoint: one document per request, routed by the root field
// it calls to the handler that an ops file registers for that field. The
// answer carries exactly the fields the document selects.
import { Kind, parse, valueFromASTUntyped } from 'graphql';

export class GraphQLFailure extends Error {
  constructor(message, errorType = 'Lambda:Unhandled') {
    super(message);
    this.errorType = errorType;
  }
}

// The usual answer of this back end: one field `body` holding JSON text.
export function body(value, typename = 'Response') {
  return { __typename: typename, body: JSON.stringify(value) };
}

function fieldsOf(selectionSet, fragments) {
  const out = [];
  for (const sel of selectionSet?.selections ?? []) {
    if (sel.kind === Kind.FIELD) out.push(sel);
    else if (sel.kind === Kind.INLINE_FRAGMENT) out.push(...fieldsOf(sel.selectionSet, fragments));
    else if (sel.kind === Kind.FRAGMENT_SPREAD) {
      const frag = fragments[sel.name.value];
      if (frag) out.push(...fieldsOf(frag.selectionSet, fragments));
    }
  }
  return out;
}

function project(value, selectionSet, fragments, typename) {
  if (value === null || value === undefined) return null;
  if (Array.isArray(value)) return value.map((v) => project(v, selectionSet, fragments, typename));
  if (!selectionSet) return typeof value === 'object' ? JSON.stringify(value) : value;
  if (typeof value !== 'object') return null;
  const out = {};
  for (const f of fieldsOf(selectionSet, fragments)) {
    const key = f.alias?.value ?? f.name.value;
    if (f.name.value === '__typename') out[key] = value.__typename ?? typename;
    else out[key] = project(value[f.name.value], f.selectionSet, fragments, typename);
  }
  return out;
}

// Parses a request body into { operation, fields: [{ name, key, args, node }], fragments }
// or throws GraphQLFailure.
export function readRequest(payload) {
  if (!payload || typeof payload !== 'object' || typeof payload.query !== 'string')
    throw new GraphQLFailure('The request needs a query text.', 'BadRequestException');
  let doc;
  try {
    doc = parse(payload.query);
  } catch (e) {
    throw new GraphQLFailure(`Invalid syntax: ${e.message}`, 'MalformedHttpRequestException');
  }
  const operations = doc.definitions.filter((d) => d.kind === Kind.OPERATION_DEFINITION);
  const fragments = Object.fromEntries(
    doc.definitions.filter((d) => d.kind === Kind.FRAGMENT_DEFINITION).map((d) => [d.name.value, d]),
  );
  const operation = payload.operationName
    ? operations.find((o) => o.name?.value === payload.operationName)
    : operations.length === 1
      ? operations[0]
      : undefined;
  if (!operation) throw new GraphQLFailure('The document names no single operation to run.', 'BadRequestException');
  if (operation.operation === 'subscription')
    throw new GraphQLFailure('Subscriptions are not served over this endpoint.', 'BadRequestException');
  const variables = payload.variables && typeof payload.variables === 'object' ? payload.variables : {};
  const fields = fieldsOf(operation.selectionSet, fragments).map((node) => ({
    name: node.name.value,
    key: node.alias?.value ?? node.name.value,
    args: Object.fromEntries((node.arguments ?? []).map((a) => [a.name.value, valueFromASTUntyped(a.value, variables)])),
    node,
  }));
  return { operation, name: operation.name?.value ?? null, kind: operation.operation, variables, fields, fragments };
}

export function shape(value, field, fragments) {
  const typename = `${field.name[0].toUpperCase()}${field.name.slice(1)}Response`;
  return project(value, field.node.selectionSet, fragments, typename);
}
