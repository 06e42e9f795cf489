// The cloud client's configuration, built from this build's cloud settings
// in the client library's outputs format (version "1.5").
import { Amplify } from "aws-amplify";
import { cloudConfig, type CloudConfig } from "../config";

export function amplifyOutputs(config: CloudConfig = cloudConfig) {
  return {
    version: "1.5",
    auth: {
      aws_region: config.region,
      user_pool_id: config.userPoolId,
      user_pool_client_id: config.userPoolClientId,
      // Without an identity pool nothing asks for cloud credentials.
      ...(config.identityPoolId ? { identity_pool_id: config.identityPoolId } : {}),
      mfa_configuration: "OPTIONAL",
      mfa_methods: ["SMS", "TOTP"],
      standard_required_attributes: ["email"],
      username_attributes: ["email", "phone_number"],
      user_verification_types: ["email"],
      groups: [{ Admins: { precedence: 0 } }, { Managers: { precedence: 1 } }, { Workers: { precedence: 2 } }],
      password_policy: {
        min_length: 8,
        require_lowercase: false,
        require_numbers: false,
        require_symbols: false,
        require_uppercase: false,
      },
      unauthenticated_identities_enabled: false,
    },
    data: {
      url: config.graphqlUrl,
      aws_region: config.region,
      default_authorization_type: "AMAZON_COGNITO_USER_POOLS",
      authorization_types: config.identityPoolId ? ["AWS_IAM"] : [],
    },
  } as const;
}

let configuredWith: CloudConfig | undefined;

/** Configures the cloud client (once per settings); the user directory is reached at the configured endpoint. */
export function configureCloud(config: CloudConfig = cloudConfig): void {
  if (configuredWith === config) return;
  Amplify.configure(amplifyOutputs(config));
  const current = Amplify.getConfig();
  const cognito = current.Auth?.Cognito;
  if (cognito && "userPoolId" in cognito && cognito.userPoolId) {
    Amplify.configure({
      ...current,
      Auth: { ...current.Auth, Cognito: { ...cognito, userPoolEndpoint: config.directoryEndpoint } },
    } as Parameters<typeof Amplify.configure>[0]);
  }
  configuredWith = config;
}

/** Configures the cloud client with this build's settings unless it already is configured. */
export function ensureCloudConfigured(): void {
  if (!configuredWith) configureCloud();
}
