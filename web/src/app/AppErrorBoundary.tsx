// Catches an error thrown while the screens render: a plain page with a
// reload button, and one log line. Its texts are not translated (the
// translations may be what failed).
import { Component, type ErrorInfo, type ReactNode } from "react";
import { logError } from "../platform/log";

interface State {
  error: Error | null;
}

export class AppErrorBoundary extends Component<{ children: ReactNode }, State> {
  state: State = { error: null };

  static getDerivedStateFromError(error: unknown): State {
    return { error: error instanceof Error ? error : new Error(String(error)) };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    const e = error instanceof Error ? error : new Error(String(error));
    void logError("Unhandled UI error", { message: e.message, stack: e.stack, componentStack: info.componentStack });
  }

  render() {
    const { error } = this.state;
    if (!error) return this.props.children;
    return (
      <div role="alert" className="flex min-h-screen flex-col items-center justify-center gap-4 bg-sky-50 p-6 text-center">
        <h1 className="text-2xl font-semibold text-gray-900">Something went wrong</h1>
        <p className="max-w-lg break-words text-gray-700">{error.message || "An unexpected error occurred."}</p>
        <button
          type="button"
          onClick={() => window.location.reload()}
          className="rounded-lg bg-cyan-600 px-4 py-2 font-semibold text-white hover:bg-cyan-700"
        >
          Reload
        </button>
      </div>
    );
  }
}
