// The business details of an account, as the cloud keeps them.
import { logError } from "../platform/log";
import type { BusinessDetails } from "./db";
import { getSessionUser } from "../identity/session";
import { cloudGraphql } from "../platform/cloud/client";

export const GET_BUSINESS_DETAILS = `query GetBusinessDetails($adminID: ID!) {
  getBusinessDetails(adminID: $adminID) {
    adminID businessName businessOwner businessID accountOwner businessPhone businessEmail businessAddress
    IBAN swiftCode bankName logo createdAt updatedAt __typename
  }
}`;

export type BusinessDetailsAnswer = { businessDetails: BusinessDetails } | { error: string };

/** The record of `getBusinessDetails`; without an id, the signed-in user's. Never throws. */
export async function fetchBusinessDetails(adminId?: string): Promise<BusinessDetailsAnswer> {
  try {
    let id = adminId?.trim();
    if (!id) {
      const session = await getSessionUser();
      if ("error" in session) return { error: "WentWrong" };
      id = session.user.userId;
    }
    const data = await cloudGraphql<{ getBusinessDetails?: BusinessDetails | null }>(GET_BUSINESS_DETAILS, { adminID: id });
    const details = data.getBusinessDetails;
    if (!details) return { error: "WentWrong" };
    return { businessDetails: details };
  } catch (e) {
    void logError("Failed to fetch business details", { error: e instanceof Error ? e.message : String(e) });
    return { error: "WentWrong" };
  }
}
