// A phone as the pairing service meets it. It reads the invitation (the QR code's text), takes
// the certificate the service presents only when its SHA-256 is the invitation's fingerprint, and
// from then on trusts exactly that certificate: every request checks the fingerprint again.
import { createHash, X509Certificate } from "node:crypto";
import { request } from "node:https";
import { connect, type PeerCertificate } from "node:tls";

export type Invitation = {
  version: number;
  desktopId: string;
  endpoint: string;
  certificateFingerprint: string;
  pairingToken: string;
  expiresAt: string;
};

export type Answer = { status: number; body: Record<string, unknown> };

const fingerprintOf = (der: Buffer) => createHash("sha256").update(der).digest("hex");

export class Phone {
  private certificate = "";
  private credentialText = "";
  private requests = 0;
  private readonly host: string;
  private readonly port: number;

  constructor(private readonly invitation: Invitation) {
    const endpoint = new URL(invitation.endpoint);
    if (endpoint.protocol !== "https:") throw new Error("the invitation's endpoint is not HTTPS: " + invitation.endpoint);
    this.host = endpoint.hostname;
    this.port = Number(endpoint.port);
  }

  get credential(): string {
    return this.credentialText;
  }

  // The first contact: the presented certificate is kept only when it is the one the code names.
  async pin(): Promise<void> {
    const der = await new Promise<Buffer>((done, fail) => {
      const socket = connect({ host: this.host, port: this.port, servername: "localhost", rejectUnauthorized: false });
      socket.once("secureConnect", () => {
        const raw = socket.getPeerCertificate().raw;
        socket.end();
        done(raw);
      });
      socket.once("error", fail);
    });
    const seen = fingerprintOf(der);
    if (seen !== this.invitation.certificateFingerprint) {
      throw new Error(`the service presented ${seen}, the code names ${this.invitation.certificateFingerprint}`);
    }
    this.certificate = new X509Certificate(der).toString();
  }

  private post(path: string, body: unknown, credential?: string): Promise<Answer> {
    if (!this.certificate) throw new Error("pin the certificate first");
    const expected = this.invitation.certificateFingerprint;
    const text = JSON.stringify(body);
    return new Promise((done, fail) => {
      const call = request(
        {
          host: this.host,
          port: this.port,
          path,
          method: "POST",
          servername: "localhost",
          ca: [this.certificate],
          agent: false,
          checkServerIdentity: (_host: string, presented: PeerCertificate) =>
            fingerprintOf(presented.raw) === expected ? undefined : new Error("the service's certificate changed"),
          headers: {
            "content-type": "application/json",
            "content-length": Buffer.byteLength(text),
            ...(credential ? { authorization: "Bearer " + credential } : {}),
          },
          timeout: 30_000,
        },
        (response) => {
          const chunks: Buffer[] = [];
          response.on("data", (chunk: Buffer) => chunks.push(chunk));
          response.on("end", () => {
            const raw = Buffer.concat(chunks).toString();
            let parsed: Record<string, unknown> = {};
            try {
              parsed = raw ? (JSON.parse(raw) as Record<string, unknown>) : {};
            } catch {
              parsed = { unparsed: raw };
            }
            done({ status: response.statusCode ?? 0, body: parsed });
          });
        },
      );
      call.on("timeout", () => call.destroy(new Error("the service did not answer in time")));
      call.on("error", fail);
      call.end(text);
    });
  }

  // Redeems the invitation's one-time token; the credential is kept when it paired.
  async pair(deviceName: string): Promise<Answer> {
    const answer = await this.post("/v1/pair", {
      version: 2,
      deviceName,
      pairingToken: this.invitation.pairingToken,
    });
    if (answer.status === 200) this.credentialText = String(answer.body.credential);
    return answer;
  }

  // One control request of `type` with its members, under the phone's credential.
  control(type: string, members: Record<string, unknown> = {}): Promise<Answer> {
    this.requests += 1;
    return this.post(
      "/v1/control",
      { ...members, version: 2, requestId: `req-${this.requests}`, type },
      this.credentialText,
    );
  }
}

type Session = { sessionId: string; destinations: { destination: unknown; name: string }[] };
type ListedImage = { image: unknown; filename: string; revision: string };

function expectOk(answer: Answer, what: string): Record<string, unknown> {
  if (answer.status !== 200) throw new Error(`${what} answered ${answer.status}: ${JSON.stringify(answer.body)}`);
  return answer.body;
}

// The phone's sorting: `trash` to the Trash, `move` into the subfolder named `into`.
export async function sortOnPhone(phone: Phone, choice: { trash?: string; move?: string; into?: string }): Promise<void> {
  const sessions = expectOk(await phone.control("list_sessions"), "list_sessions").sessions as Session[];
  if (sessions.length !== 1) throw new Error("the phone sees " + sessions.length + " sessions");
  const session = sessions[0]!;
  const page = expectOk(
    await phone.control("list_images", { sessionId: session.sessionId, cursor: null, limit: 50 }),
    "list_images",
  );
  const images = page.images as ListedImage[];
  const decide = async (filename: string, action: "delete" | "keep", destination: unknown) => {
    const image = images.find((entry) => entry.filename === filename);
    if (!image) throw new Error(`the phone does not see ${filename}`);
    const decision = {
      image: image.image,
      revision: 1,
      expectedImageRevision: image.revision,
      action,
      destination,
    };
    expectOk(await phone.control("set_decision", { sessionId: session.sessionId, decision }), "set_decision " + filename);
  };
  if (choice.trash) await decide(choice.trash, "delete", null);
  if (choice.move) {
    const target = session.destinations.find((entry) => entry.name === choice.into);
    if (!target) throw new Error(`the phone has no subfolder ${choice.into}`);
    await decide(choice.move, "keep", target.destination);
  }
}
