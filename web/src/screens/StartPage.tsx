import { useEffect, useState } from "react";
import { invoke } from "../native";
import { Card, ScreenFrame } from "../ui";

/** Shown until the sign-in screen exists: the product's name and the native side's answer. */
export function StartPage() {
  const [native, setNative] = useState("…");

  useEffect(() => {
    let live = true;
    invoke("fiscal_status", { adminId: "start-page" }).then(
      (status) => live && setNative(JSON.stringify(status)),
      (error: unknown) => live && setNative(String(error)),
    );
    return () => {
      live = false;
    };
  }, []);

  return (
    <ScreenFrame>
      <Card>
        <h1 className="text-center text-4xl font-extralight tracking-wide text-cyan-700">Marlune</h1>
        <p className="mt-4 max-w-md break-all text-center text-sm text-gray-500" data-testid="native-status">
          {native}
        </p>
      </Card>
    </ScreenFrame>
  );
}
